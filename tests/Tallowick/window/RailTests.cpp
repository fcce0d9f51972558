/*
 * Drives the page rail with clicks, synthetic hover events and accessibility calls, and checks
 * both the session and the look of the buttons. Clicking a button changes the session's page at
 * once, while the buttons' current state is read after settle(). The appearance is shared by the
 * whole process, so it is forced to light before and after each test.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/Symbols.hpp"
#include "window/Rail.hpp"
#include "tests/Tallowick/support/RequestTesting.hpp"

using namespace RequestTesting;

namespace {

class RailTest : public ::testing::Test {
protected:
    void SetUp() override {
        Appearance::shared().force(false);
        rail = std::make_unique<Rail>(*session);
        // The height of 760 is also used in the check of the settings button's position.
        rail->resize(Rail::fixedWidth, 760);
        rail->show();
        settle();
    }
    // Without this, the dark test would leave its appearance to whatever runs next in the process.
    void TearDown() override { Appearance::shared().force(false); }

    // Delivers the event straight to the widget without moving a real pointer. Nothing sends the
    // matching leave by itself, so a test that moves on calls leave() too.
    void enter(QWidget* widget) {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(widget, &event);
    }
    void leave(QWidget* widget) {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &event);
    }

    // Declared before the rail, which is built from it, so that it outlives the rail.
    TestSession session;
    std::unique_ptr<Rail> rail;
};

TEST_F(RailTest, OneButtonPerPageInOrderWithTitlesAsHelpTexts) {
    // Paired with allPages by index, so a page added there needs its title at the same place here.
    const QStringList titles{"Overview", "Traces", "Issues", "Compare", "Queries", "HTTP", "Queues", "Map"};
    int previousTop = -1;
    for (std::size_t i = 0; i < std::size(allPages); ++i) {
        RailButton* button = rail->button(allPages[i]);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->info().title, titles[int(i)]);
        EXPECT_EQ(button->info().title, rawValue(allPages[i]));
        EXPECT_EQ(button->toolTip(), titles[int(i)]);
        EXPECT_TRUE(hasSymbol(button->info().symbol)) << button->info().symbol.toStdString();
        EXPECT_EQ(button->size(), QSize(60, 51));
        // Strictly growing positions prove the order from top to bottom; starting at -1 allows the
        // first button to sit at 0.
        EXPECT_GT(button->y(), previousTop);
        previousTop = button->y();
    }
    // The shortcut is written in the platform's own style, so the expected text is built the same
    // way.
    EXPECT_EQ(rail->settingsButton()->toolTip(),
              "Settings (" + QKeySequence(Qt::CTRL | Qt::Key_Comma).toString(QKeySequence::NativeText) + ")");
    // With a height of 38, a top edge beyond 709 puts the button's bottom edge beyond 747 of the
    // rail's 760.
    EXPECT_EQ(rail->settingsButton()->size(), QSize(44, 38));
    // The settings button sits at the bottom.
    EXPECT_GT(rail->settingsButton()->y(), 760 - 11 - 38 - 2);
    shoot(*rail, "rail");
}

TEST_F(RailTest, ClickingSwitchesPages) {
    for (Page page : allPages) {
        QTest::mouseClick(rail->button(page), Qt::LeftButton);
        EXPECT_EQ(session->page(), page);
        settle();
        EXPECT_TRUE(rail->button(page)->current());
        // Exactly one button may be current, so each click must also clear the one before.
        for (Page other : allPages) {
            if (other != page) {
                EXPECT_FALSE(rail->button(other)->current());
            }
        }
    }
    QTest::mouseClick(rail->button(Page::queries), Qt::LeftButton);
    settle();
    shoot(*rail, "rail-queries");
}

TEST_F(RailTest, IssuesCoversEveryTraceOtherPagesLeaveTheFlag) {
    session->setSelectedIssuesOnly(true);
    // Overview has to come first: the click on Issues clears the flag, and nothing could then be
    // shown about other pages.
    QTest::mouseClick(rail->button(Page::overview), Qt::LeftButton);
    EXPECT_TRUE(session->selectedIssuesOnly());
    QTest::mouseClick(rail->button(Page::issues), Qt::LeftButton);
    EXPECT_FALSE(session->selectedIssuesOnly());
    EXPECT_EQ(session->page(), Page::issues);
}

TEST_F(RailTest, HoverShowsOnlyOnOtherButtonsAndLeavesWithThePointer) {
    RailButton* traces = rail->button(Page::traces);
    RailButton* map = rail->button(Page::map);
    // Hovering uses half the opacity of the current page, so the two backgrounds can be told
    // apart.
    const QColor current = Color::controlAccent.opacity(0.13);
    const QColor hovered = Color::controlAccent.opacity(0.065);

    enter(traces);
    EXPECT_EQ(rail->hovered(), Page::traces);
    // The rail counts the current button as hovered too, but its background stays that of the
    // current page.
    EXPECT_EQ(traces->background(), current);
    EXPECT_EQ(traces->ink(), Color::titleInk.color());
    leave(traces);
    enter(map);
    EXPECT_EQ(rail->hovered(), Page::map);
    EXPECT_EQ(map->background(), hovered);
    EXPECT_EQ(map->ink(), Color::muted.color());
    shoot(*rail, "rail-hover");
    // Leaving the rail itself leaves nothing hovered.
    leave(rail.get());
    // The map button got no leave event of its own, so the rail has to clear the hover state
    // itself.
    EXPECT_FALSE(rail->hovered().has_value());
    EXPECT_EQ(map->background().alpha(), 0);
}

TEST_F(RailTest, AssistiveTechnologySeesNamesAndTheSelectedPage) {
    QAccessibleInterface* traces = QAccessible::queryAccessibleInterface(rail->button(Page::traces));
    QAccessibleInterface* http = QAccessible::queryAccessibleInterface(rail->button(Page::http));
    ASSERT_TRUE(traces && http);
    EXPECT_EQ(traces->text(QAccessible::Name), "Traces");
    EXPECT_EQ(traces->role(), QAccessible::Button);
    EXPECT_TRUE(traces->state().selected);
    EXPECT_FALSE(http->state().selected);
    // Pressing through the accessibility interface must have the same effect as a click.
    http->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(session->page(), Page::http);
    settle();
    EXPECT_TRUE(http->state().selected);
    EXPECT_FALSE(traces->state().selected);
}

TEST_F(RailTest, TheSettingsButtonAsksForTheSettingsWindow) {
    QSignalSpy asked(rail.get(), &Rail::settingsRequested);
    QTest::mouseClick(rail->settingsButton(), Qt::LeftButton);
    EXPECT_EQ(asked.count(), 1);
}

TEST_F(RailTest, DarkAppearance) {
    // Switched after the rail was built and shown, so the picture depends on existing widgets
    // following the change.
    Appearance::shared().force(true);
    session->setPage(Page::overview);
    settle();
    shoot(*rail, "rail-dark");
}

}  // namespace
