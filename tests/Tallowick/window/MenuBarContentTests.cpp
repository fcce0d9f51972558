/*
 * Checks the tray menu and its label against a test session: a test puts traces or flags into the
 * session, has the menu built, then compares its texts or triggers an entry. Tests get the menu
 * through open(), which builds it first. Entries are found by their visible text, so exact wording
 * and spacing are part of what is checked. The callbacks for opening the window and for quitting
 * only count their calls.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "look/Appearance.hpp"
#include "window/MenuBarContent.hpp"
#include "tests/Tallowick/support/RequestTesting.hpp"

using namespace RequestTesting;

namespace {

// Turns separators into "---", so that one list comparison covers wording, order and grouping.
QStringList entries(QMenu& menu) {
    QStringList texts;
    for (QAction* action : menu.actions()) texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return texts;
}

// Gives the first entry with exactly this text, or null. Several tests trigger the result
// directly, so a changed text crashes them instead of failing an expectation.
QAction* entry(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

class MenuBarContentTest : public ::testing::Test {
protected:
    void SetUp() override {
        Appearance::shared().force(false);
        content = std::make_unique<MenuContent>(*session, [this] { ++opened; });
        content->setQuit([this] { ++quits; });
    }
    // The menu as it is built when it opens.
    QMenu& open() {
        // Emitting the signal by hand fills the menu without popping it up.
        emit content->menu()->aboutToShow();
        return *content->menu();
    }
    // Does not build the menu itself, so open() has to come first.
    void shootMenu(const QString& name) {
        QMenu& menu = *content->menu();
        menu.adjustSize();
        shoot(menu, name);
    }

    // Declared before content, which is built from it, so that the session is destroyed last.
    TestSession session;
    std::unique_ptr<MenuContent> content;
    int opened = 0;
    int quits = 0;
};

TEST_F(MenuBarContentTest, TheFiveNewestLiveTracesNewestFirst) {
    for (std::uint64_t i = 1; i <= 7; ++i)
        session.add(shape(i, "GET /orders/" + std::to_string(i), 1000.0 * double(i), double(i) * 1e6));
    // The status counts all seven traces, while only 7 down to 3 are listed. A duration given as
    // 7000 reads "7.0 ms".
    EXPECT_EQ(entries(open()), (QStringList{"Listening · 7 live traces", "---", "GET /orders/7    7.0 ms",
                                            "GET /orders/6    6.0 ms", "GET /orders/5    5.0 ms", "GET /orders/4    4.0 ms",
                                            "GET /orders/3    3.0 ms", "---", "Pause Capture", "Open Tallowick",
                                            "Quit Tallowick"}));
    EXPECT_FALSE(content->menu()->actions().front()->isEnabled());
    shootMenu("menu-bar-content");
}

TEST_F(MenuBarContentTest, WithoutLiveTracesOnlyTheStatusAndTheLowerEntries) {
    session->toggleExamples();
    // Makes sure samples are really showing; otherwise a count of zero live traces would prove
    // nothing.
    ASSERT_FALSE(session->traces().empty());
    // Both separators around the trace block stay when the block is empty, hence two in a row.
    EXPECT_EQ(entries(open()), (QStringList{"Listening · 0 live traces", "---", "---", "Pause Capture",
                                            "Open Tallowick", "Quit Tallowick"}));
    shootMenu("menu-bar-content-empty");
}

TEST_F(MenuBarContentTest, StateAndPauseEntry) {
    // A problem outranks a pause in the status line, while the wording of the pause entry depends
    // on the pause alone.
    struct Case {
        bool paused;
        bool problem;
        QString status;
        QString pause;
    };
    // The last case leaves the session running and without a problem. The triggers after the loop
    // rely on that, since they look for "Pause Capture" first.
    const Case cases[] = {
        {true, false, "Paused · 1 live traces", "Resume Capture"},
        {true, true, "Offline · 1 live traces", "Resume Capture"},
        {false, true, "Offline · 1 live traces", "Pause Capture"},
        {false, false, "Listening · 1 live traces", "Pause Capture"},
    };
    session.add(shape(1, "GET /orders", 182000, 0));
    for (const Case& c : cases) {
        session->setPaused(c.paused);
        session->setProblem(c.problem ? std::optional<QString>("Address already in use") : std::nullopt);
        QMenu& menu = open();
        EXPECT_EQ(menu.actions().front()->text(), c.status);
        QAction* pause = entry(menu, c.pause);
        ASSERT_NE(pause, nullptr) << c.pause.toStdString();
        // Unlike the menu command, enabled while the receiver has a problem.
        EXPECT_TRUE(pause->isEnabled());
    }
    entry(open(), "Pause Capture")->trigger();
    EXPECT_TRUE(session->paused());
    entry(open(), "Resume Capture")->trigger();
    EXPECT_FALSE(session->paused());
}

TEST_F(MenuBarContentTest, ChoosingATraceFromSamplesReturnsToLiveAndSelectsIt) {
    session.add(shape(1, "GET /orders", 182000, 0));
    // The later trace is there so that selecting the older one can only come from the chosen
    // entry.
    session.add(shape(2, "POST /checkout", 95000, 1e6));
    // Samples, another page and a search text are all states that choosing a live trace has to
    // undo.
    session->toggleExamples();
    session->setPage(Page::map);
    session->setSearch("x");
    QAction* older = entry(open(), "GET /orders    182 ms");
    ASSERT_NE(older, nullptr);
    older->trigger();
    EXPECT_TRUE(session->isLive());
    EXPECT_EQ(session->selection(), idOf(1));
    EXPECT_FALSE(session->targetSpan().has_value());
    EXPECT_EQ(session->search(), "");
    EXPECT_EQ(session->page(), Page::traces);
    EXPECT_EQ(opened, 1);
}

TEST_F(MenuBarContentTest, OpenAndQuit) {
    entry(open(), "Open Tallowick")->trigger();
    EXPECT_EQ(opened, 1);
    entry(open(), "Quit Tallowick")->trigger();
    EXPECT_EQ(quits, 1);
}

TEST_F(MenuBarContentTest, TheLabelAndItsTooltip) {
    MenuContent::Label label = MenuContent::label(*session);
    EXPECT_EQ(label.symbol, "waveform.path.ecg");
    EXPECT_TRUE(label.text.isEmpty());

    session.add(shape(1, "GET /orders", 182000, 0));
    label = MenuContent::label(*session);
    EXPECT_EQ(label.text, QString::fromUtf8("\u25F4 182 ms"));
    // label() is computed from the session on the spot, but the content's tooltip and icon are
    // read only after settle().
    settle();
    EXPECT_EQ(content->toolTip(), QString::fromUtf8("\u25F4 182 ms"));

    // Paused wins even with traces present.
    session->setPaused(true);
    label = MenuContent::label(*session);
    EXPECT_EQ(label.symbol, "pause.circle");
    EXPECT_TRUE(label.text.isEmpty());
    settle();
    EXPECT_EQ(content->iconSymbol(), "pause.circle");

    // Samples are not live traces.
    TestSession samples;
    samples->toggleExamples();
    ASSERT_FALSE(samples->traces().empty());
    EXPECT_EQ(MenuContent::label(*samples).symbol, "waveform.path.ecg");
    EXPECT_TRUE(MenuContent::label(*samples).text.isEmpty());
}

// The comparison works both ways: an icon exists exactly when the desktop has a tray. Hiding must
// also work when there is no icon.
TEST_F(MenuBarContentTest, NoTrayNoIcon) {
    // The offscreen desktop has no system tray.
    EXPECT_EQ(content->tray() != nullptr, QSystemTrayIcon::isSystemTrayAvailable());
    content->setShown(false);
}

TEST_F(MenuBarContentTest, SenderTextStaysPlain) {
    session.add(shape(1, "GET /search?a=1&b=2", 182000, 0));
    // Index 2 is the first trace, after the status and a separator. Qt reads a single & in an
    // action's text as a shortcut mark, so it has to be doubled to be shown.
    QAction* action = open().actions().at(2);
    EXPECT_EQ(action->text(), "GET /search?a=1&&b=2    182 ms");
}

}  // namespace
