#include <gtest/gtest.h>

#include <QAction>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFontMetrics>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>

#include <atomic>

#include "look/Appearance.hpp"
#include "tests/Tallowick/platform/PrivateBus.hpp"
#include "tests/Tallowick/support/RequestTesting.hpp"
#include "tests/Tallowick/window/WindowSupport.hpp"
#include "window/MenuBarContent.hpp"
#include "window/TrayHost.hpp"

using namespace RequestTesting;
using testing_support::PrivateBus;
using testing_support::waitUntil;

namespace {

// Flattens the menu into one list, so a single comparison covers order, number of entries and
// separators.
QStringList entries(QMenu& menu) {
    QStringList texts;
    for (QAction* action : menu.actions()) texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return texts;
}

// Matches the whole text exactly, including the four spaces and the duration of a trace entry.
// Without a match the result is null, so a caller that triggers it directly relies on the entry
// being there.
QAction* entry(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

class MenuBarContentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The appearance is shared by the whole process, so each test starts from the light one
        // whatever ran before.
        Appearance::shared().force(false);
        content = std::make_unique<MenuContent>(*session, [this] { ++opened; });
        content->setQuit([this] { ++quits; });
    }
    // The menu as it is built when it opens.
    QMenu& open() {
        // Emitting the signal by hand builds the entries without putting a popup on the screen.
        emit content->menu()->aboutToShow();
        return *content->menu();
    }
    // Draws the entries of the last open() and does not rebuild them, so open() has to come first.
    void shootMenu(const QString& name) {
        QMenu& menu = *content->menu();
        menu.adjustSize();
        shoot(menu, name);
    }

    // Declared before content, which is built on it: members are destroyed in reverse order, so
    // the session outlives its user.
    TestSession session;
    std::unique_ptr<MenuContent> content;
    int opened = 0;
    int quits = 0;
};

TEST_F(MenuBarContentTest, TheFiveNewestLiveTracesNewestFirst) {
    // Durations go in as microseconds: trace 7 gets 7000 and is listed as "7.0 ms". Seven traces
    // exceed the five listed, so 1 and 2 drop out while the status still counts all 7.
    for (std::uint64_t i = 1; i <= 7; ++i)
        session.add(shape(i, "GET /orders/" + std::to_string(i), 1000.0 * double(i), double(i) * 1e6));
    EXPECT_EQ(entries(open()),
              (QStringList{"Listening · 7 live traces", "---", "GET /orders/7    7.0 ms", "GET /orders/6    6.0 ms",
                           "GET /orders/5    5.0 ms", "GET /orders/4    4.0 ms", "GET /orders/3    3.0 ms", "---",
                           "Pause Capture", "Open Tallowick", "Quit Tallowick"}));
    EXPECT_FALSE(content->menu()->actions().front()->isEnabled());
    shootMenu("menu-bar-content");
}

TEST_F(MenuBarContentTest, WithoutLiveTracesOnlyTheStatusAndTheLowerEntries) {
    session->toggleExamples();
    // Shows that the session does hold traces, so the count of 0 below means samples are left out,
    // not that nothing was there.
    ASSERT_FALSE(session->traces().empty());
    EXPECT_EQ(entries(open()), (QStringList{"Listening · 0 live traces", "---", "---", "Pause Capture",
                                            "Open Tallowick", "Quit Tallowick"}));
    shootMenu("menu-bar-content-empty");
}

TEST_F(MenuBarContentTest, StateAndPauseEntry) {
    struct Case {
        bool paused;
        bool problem;
        QString status;
        QString pause;
    };
    // A problem outranks pausing in the status, while the entry's text follows pausing alone:
    // paused with a problem reads "Offline" but still offers "Resume Capture".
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
    // The last case left capture running without a problem, so the entry starts as "Pause Capture"
    // and changes its text once triggered.
    entry(open(), "Pause Capture")->trigger();
    EXPECT_TRUE(session->paused());
    entry(open(), "Resume Capture")->trigger();
    EXPECT_FALSE(session->paused());
}

TEST_F(MenuBarContentTest, ChoosingATraceFromSamplesReturnsToLiveAndSelectsIt) {
    session.add(shape(1, "GET /orders", 182000, 0));
    session.add(shape(2, "POST /checkout", 95000, 1e6));
    // Samples, another page and a search text are set so that each expectation below needs a real
    // change.
    session->toggleExamples();
    session->setPage(Page::map);
    session->setSearch("x");
    // The older of two traces is chosen, so a selection that merely fell on the newest would fail
    // the test.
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
    // label() is worked out from the session on the call, but the tooltip belongs to the content
    // object and is read only after settling.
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

TEST_F(MenuBarContentTest, NoTrayNoIcon) {
    // The offscreen desktop has no system tray.
    EXPECT_EQ(content->tray(), nullptr);
    EXPECT_FALSE(content->host().available());
    // Nothing is expected afterwards: the call just has to get through while there is no tray
    // icon.
    content->setShown(false);
}

// For the icon at 1800, 0 with a size of 24 by 24, the menu starts at y = 0 + 24 = 24, the first
// row below it; QRect::bottom() would give 23. The pointer's 1811, 9 is then ignored.
TEST_F(MenuBarContentTest, TheMenuOpensAtThePointerOrUnderTheIcon) {
    // A D-Bus tray tells no place: the pointer, where the click was.
    EXPECT_EQ(MenuContent::anchor(QRect(), QPoint(640, 12)), QPoint(640, 12));
    // An icon that has a place: under it, from its left edge.
    EXPECT_EQ(MenuContent::anchor(QRect(1800, 0, 24, 24), QPoint(1811, 9)), QPoint(1800, 24));

    // Without a tray icon the pointer decides the place, so it is set before the popup.
    QCursor::setPos(400, 300);
    content->popUp();
    QMenu& menu = *content->menu();
    ASSERT_TRUE(waitUntil([&] { return menu.isVisible(); }, 2000));
    EXPECT_EQ(menu.geometry().topLeft(), QPoint(400, 300)) << "not the screen's corner";
    menu.hide();
}

TEST_F(MenuBarContentTest, LongRoutesAreShortenedLikeTheRequestList) {
    const std::string route = "GET /reports/" + std::string(200, 'x') + "/summary";
    session.add(shape(1, route, 182000, 0));
    session.add(shape(2, "GET /orders", 95000, 1e6));
    QMenu& menu = open();
    menu.adjustSize();
    // Index 0 is the status, 1 the separator, 2 the newer short route and 3 the long one.
    QAction* shortened = menu.actions().at(3);
    const QString text = shortened->text();
    EXPECT_TRUE(text.startsWith("GET /reports/x")) << text.toStdString();
    EXPECT_TRUE(text.contains(QChar(0x2026))) << "cut in the middle";
    EXPECT_TRUE(text.endsWith("/summary    182 ms")) << "its end and its duration stay";
    // The limit holds for the route alone, so the text is cut at the four spaces before the
    // duration.
    EXPECT_LE(QFontMetrics(menu.font()).horizontalAdvance(text.section("    ", 0, 0)), MenuContent::routeWidth);
    // The whole route is in its tooltip; a short one needs none.
    EXPECT_TRUE(shortened->toolTip().contains(QString::fromStdString(route)));
    // QAction falls back to its text when no tooltip is set, so equality means none was given.
    EXPECT_EQ(menu.actions().at(2)->toolTip(), menu.actions().at(2)->text());
    EXPECT_LE(menu.sizeHint().width(), MenuContent::routeWidth + 160) << "was 1042 px wide";
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        // Built again after the switch, so the picture shows entries made under that appearance.
        open();
        shootMenu(QStringLiteral("menu-bar-content-long-route-") + (dark ? "dark" : "light"));
    }
    Appearance::shared().force(false);
}

namespace {

// Answers for a desktop's StatusNotifier watcher, on a thread of its own (the host check
// waits for its answer on the main thread): whether a host is registered, and the signal
// that one was.
class StandInWatcher : public QDBusVirtualObject {
public:
    explicit StandInWatcher(QDBusConnection bus) : bus_(bus) {
        bus_.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), this);
    }
    // The path is released before the object goes, so the bus keeps no pointer to it.
    ~StandInWatcher() override { bus_.unregisterObject(QStringLiteral("/StatusNotifierWatcher")); }
    // The watcher's name on the bus, as a panel takes it when it starts.
    bool start() { return bus_.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")); }
    void hostRegistered() {
        // Set before the signal goes out, so a query prompted by the signal already reads true.
        host = true;
        bus_.send(QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"),
                                             QStringLiteral("org.kde.StatusNotifierWatcher"),
                                             QStringLiteral("StatusNotifierHostRegistered")));
    }
    // Atomic because the test's thread writes it while the watcher's thread reads it.
    std::atomic<bool> host = false;

    QString introspect(const QString&) const override { return {}; }
    // Answers the standard property query, whose arguments are the interface and then the property
    // name. With fewer arguments value(1) is invalid and gives an empty string, so the message is
    // left unhandled by returning false.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Get") ||
            message.arguments().value(1).toString() != QLatin1String("IsStatusNotifierHostRegistered"))
            return false;
        // A property reply carries a variant, hence the QDBusVariant around the plain bool.
        return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(bool(host)))));
    }

private:
    QDBusConnection bus_;
};

}  // namespace

TEST(MenuBarTray, TheIconGoesIntoATrayThatAppearsAfterTheStart) {
    PrivateBus bus;
    ASSERT_TRUE(bus.running());
    TestSession session;
    // Declared before the content that gets its address, so it is destroyed after it.
    TrayHost host(bus.connect());
    MenuContent content(
        *session, [] {}, nullptr, &host);
    int added = 0;
    QObject::connect(&content, &MenuContent::trayAdded, [&] { ++added; });
    content.setShown(true);
    EXPECT_EQ(content.tray(), nullptr) << "no panel yet";

    QThread thread;
    auto watcher = std::make_unique<StandInWatcher>(bus.connect());
    thread.start();
    // Moved before the name is taken, since queries can arrive from then on and a waiting main
    // thread could not answer them itself.
    watcher->moveToThread(&thread);
    // The panel's watcher comes first, with no host yet: still no tray.
    ASSERT_TRUE(watcher->start());
    settle();
    // An icon that must not appear gives no event to wait for, so the bus gets a short time to
    // deliver before the check.
    QTest::qWait(50);
    EXPECT_EQ(content.tray(), nullptr);
    // Then the host: the icon goes in at once, shown as the setting says.
    watcher->hostRegistered();
    ASSERT_TRUE(waitUntil([&] { return content.tray() != nullptr; }, 2000));
    EXPECT_TRUE(host.available());
    EXPECT_EQ(added, 1);
    EXPECT_TRUE(content.tray()->isVisible());
    EXPECT_EQ(content.tray()->contextMenu(), content.menu());
    EXPECT_FALSE(content.tray()->icon().isNull());
    // The thread has to end before the watcher is destroyed from here; otherwise it could still be
    // handling a message for it.
    thread.quit();
    thread.wait();
    watcher.reset();
}

TEST_F(MenuBarContentTest, SenderTextStaysPlain) {
    session.add(shape(1, "GET /search?a=1&b=2", 182000, 0));
    // In an action's text a single ampersand marks a shortcut letter and is not drawn, so
    // "a=1&b=2" has to be stored as "a=1&&b=2".
    QAction* action = open().actions().at(2);
    EXPECT_EQ(action->text(), "GET /search?a=1&&b=2    182 ms");
}

}  // namespace
