#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QContextMenuEvent>
#include <QTest>
#include <QTimer>

#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/LiveDot.hpp"
#include "trace/Requests.hpp"
#include "tests/Tallowick/support/RequestTesting.hpp"

using namespace RequestTesting;

namespace {

QStringList rowNames(RequestList& list) {
    QStringList names;
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list.view()->viewport());
    if (!rows) return names;
    for (int i = 0; i < rows->childCount(); ++i) names << rows->child(i)->text(QAccessible::Name);
    return names;
}

std::optional<int> selectedRow(RequestList& list) {
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list.view()->viewport());
    for (int i = 0; i < rows->childCount(); ++i)
        if (rows->child(i)->state().selected) return i;
    return std::nullopt;
}

QAction* actionNamed(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

class RequestListTest : public ::testing::Test {
protected:
    void SetUp() override {
        Appearance::shared().force(false);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        session.add(shape(1, "GET /orders", 182000, 0));
        session.add(shape(2, "POST /checkout", 950000, 1e6, 500, "inventory"));
        session.add(shape(3, "GET /users/{user}", 45000, 2e6));
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    std::unique_ptr<RequestList> shown(int height = 600) {
        auto list = std::make_unique<RequestList>(*session);
        list->resize(RequestList::idealWidth, height);
        list->show();
        list->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(list.get()));
        settle();
        return list;
    }

    TestSession session;
};

TEST_F(RequestListTest, ShowsTheVisibleTracesNewestFirstWithTheFirstSelected) {
    auto list = shown();
    EXPECT_EQ(rowNames(*list), (QStringList{"GET /users/{user}, 45.0 ms", "POST /checkout, 950 ms", "GET /orders, 182 ms"}));
    EXPECT_EQ(list->countBadge()->text(), "3");
    EXPECT_EQ(selectedRow(*list), 0);
    EXPECT_EQ(list->view()->longest(), 950000);
    EXPECT_EQ(list->orderButton()->text(), "Latest");
    shoot(*list, "request-list");
}

TEST_F(RequestListTest, SearchNarrowsAndClears) {
    auto list = shown();
    QTest::keyClicks(list->searchField(), "ORD");
    EXPECT_EQ(session->search(), "ORD");
    settle();
    EXPECT_EQ(rowNames(*list), QStringList{"GET /orders, 182 ms"});
    EXPECT_EQ(list->countBadge()->text(), "1");
    EXPECT_FALSE(list->searchHint()->isVisible());
    ASSERT_TRUE(list->clearSearchButton()->isVisible());
    shoot(*list, "request-list-search");

    QTest::mouseClick(list->clearSearchButton(), Qt::LeftButton);
    EXPECT_EQ(session->search(), "");
    settle();
    EXPECT_EQ(list->searchField()->text(), "");
    EXPECT_EQ(rowNames(*list).size(), 3);
    EXPECT_TRUE(list->searchHint()->isVisible());
    EXPECT_EQ(list->searchHint()->text(), QKeySequence(Qt::CTRL | Qt::Key_F).toString(QKeySequence::NativeText));
}

TEST_F(RequestListTest, SearchMatchingNothingLeavesAnEmptyListAndDeadKeys) {
    auto list = shown();
    session->setSearch("nothing like this");
    settle();
    EXPECT_TRUE(rowNames(*list).isEmpty());
    EXPECT_EQ(list->countBadge()->text(), "0");
    EXPECT_EQ(list->view()->longest(), 1.0);
    EXPECT_EQ(list->stateLabel()->text(), "Listening");
    list->view()->setFocus();
    QTest::keyClick(list->view(), Qt::Key_Down);
    QTest::keyClick(list->view(), Qt::Key_Up);
    EXPECT_FALSE(session->selection().has_value());
    shoot(*list, "request-list-no-match");
}

TEST_F(RequestListTest, TheOrderMenuSetsTheFilter) {
    struct Case {
        QString choice;
        Filter filter;
        QStringList rows;
    };
    const Case cases[] = {
        {"Slowest", Filter::slow, {"POST /checkout, 950 ms", "GET /orders, 182 ms", "GET /users/{user}, 45.0 ms"}},
        {"Errors", Filter::errors, {"POST /checkout, 950 ms"}},
        {"Latest", Filter::latest, {"GET /users/{user}, 45.0 ms", "POST /checkout, 950 ms", "GET /orders, 182 ms"}},
    };
    auto list = shown();
    for (const Case& c : cases) {
        QAction* action = actionNamed(*list->orderMenu(), c.choice);
        ASSERT_NE(action, nullptr) << c.choice.toStdString();
        action->trigger();
        EXPECT_EQ(session->filter(), c.filter);
        settle();
        EXPECT_EQ(rowNames(*list), c.rows) << c.choice.toStdString();
        EXPECT_EQ(list->orderButton()->text(), c.choice);
        EXPECT_TRUE(action->isChecked());
        shoot(*list, "request-list-order-" + c.choice.toLower());
    }
    // The menu lists the orders in their own order, under its title.
    QStringList offered;
    for (QAction* action : list->orderMenu()->actions())
        if (action->isCheckable()) offered << action->text();
    EXPECT_EQ(offered, (QStringList{"Latest", "Slowest", "Errors"}));
}

TEST_F(RequestListTest, ArrowKeysMoveTheSelectionAndStopAtBothEnds) {
    auto list = shown();
    RequestView* view = list->view();
    view->setFocus();
    ASSERT_TRUE(list->listFocus());

    // With nothing chosen the first row is selected; Up keeps it and stores its id.
    QTest::keyClick(view, Qt::Key_Up);
    EXPECT_EQ(session->selection(), idOf(3));
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(session->selection(), idOf(2));
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(session->selection(), idOf(1));
    settle();
    EXPECT_EQ(selectedRow(*list), 2);
    // Left and right do nothing.
    QTest::keyClick(view, Qt::Key_Left);
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_EQ(session->selection(), idOf(1));
    QTest::keyClick(view, Qt::Key_Up);
    EXPECT_EQ(session->selection(), idOf(2));
}

TEST_F(RequestListTest, DownFromNoSelectionPicksTheSecondRow) {
    auto list = shown();
    list->view()->setFocus();
    QTest::keyClick(list->view(), Qt::Key_Down);
    EXPECT_EQ(session->selection(), idOf(2));
}

TEST_F(RequestListTest, AClickSelectsTheRowClearsTheTargetAndFocusesTheList) {
    auto list = shown();
    session->setTargetSpan(std::string("0000000000000002"));
    list->searchField()->setFocus();
    ASSERT_TRUE(list->searching());
    const QPoint middle = list->view()->rowRect(2).center().toPoint();
    QTest::mouseClick(list->view()->viewport(), Qt::LeftButton, {}, middle);
    EXPECT_EQ(session->selection(), idOf(1));
    EXPECT_FALSE(session->targetSpan().has_value());
    EXPECT_TRUE(list->listFocus());
    EXPECT_FALSE(list->searching());
    settle();
    EXPECT_EQ(selectedRow(*list), 2);
    EXPECT_TRUE(list->view()->row(2).focused);
    shoot(*list, "request-list-clicked");
}

TEST_F(RequestListTest, TheSearchBorderFollowsFocusAndReturnMovesItToTheList) {
    auto list = shown();
    std::vector<bool> reported;
    QObject::connect(list.get(), &RequestList::searchingChanged, [&](bool on) { reported.push_back(on); });
    EXPECT_EQ(list->searchBorder(), Color::rule.color());
    list->setSearching(true);
    EXPECT_TRUE(list->searching());
    EXPECT_EQ(list->searchBorder(), Color::controlAccent.color());
    shoot(*list, "request-list-searching");
    QTest::keyClick(list->searchField(), Qt::Key_Return);
    EXPECT_FALSE(list->searching());
    EXPECT_TRUE(list->listFocus());
    EXPECT_EQ(list->searchBorder(), Color::rule.color());
    EXPECT_EQ(reported, (std::vector<bool>{true, false}));
}

TEST_F(RequestListTest, ContextMenuActionsReachTheSession) {
    auto list = shown();
    session->setSelection(idOf(3));
    settle();
    RequestView* view = list->view();

    // Opening the menu selects nothing; it acts on its own row.
    auto menu = view->contextMenu(2);
    EXPECT_EQ(session->selection(), idOf(3));
    QStringList titles;
    for (QAction* action : menu->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Investigate Trace", "Pin as Baseline", "Compare with Baseline", "Show Issues"}));
    EXPECT_FALSE(actionNamed(*menu, "Compare with Baseline")->isEnabled());

    actionNamed(*menu, "Investigate Trace")->trigger();
    ASSERT_TRUE(session->investigating().has_value());
    EXPECT_EQ(session->investigating()->id(), idOf(1));
    actionNamed(*menu, "Pin as Baseline")->trigger();
    ASSERT_TRUE(session->baseline().has_value());
    EXPECT_EQ(session->baseline()->id(), idOf(1));
    EXPECT_EQ(session->selection(), idOf(3));

    // Pinning enables the comparison in every row.
    for (std::size_t row = 0; row < 3; ++row)
        EXPECT_TRUE(actionNamed(*view->contextMenu(row), "Compare with Baseline")->isEnabled());
    actionNamed(*view->contextMenu(1), "Compare with Baseline")->trigger();
    EXPECT_EQ(session->selection(), idOf(2));
    EXPECT_EQ(session->page(), Page::compare);

    session->setPage(Page::traces);
    actionNamed(*view->contextMenu(0), "Show Issues")->trigger();
    EXPECT_EQ(session->selection(), idOf(3));
    EXPECT_TRUE(session->selectedIssuesOnly());
    EXPECT_EQ(session->page(), Page::issues);
}

TEST_F(RequestListTest, ARightClickOpensTheMenuOfTheRowUnderThePointer) {
    auto list = shown();
    QWidget* viewport = list->view()->viewport();
    QStringList seen;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) seen << action->text();
        actionNamed(*menu, "Pin as Baseline")->trigger();
        menu->close();
    });
    const QPoint at = list->view()->rowRect(1).center().toPoint();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QCoreApplication::sendEvent(viewport, &click);
    EXPECT_EQ(seen.size(), 4);
    ASSERT_TRUE(session->baseline().has_value());
    EXPECT_EQ(session->baseline()->id(), idOf(2));
    EXPECT_FALSE(session->selection().has_value());
}

TEST_F(RequestListTest, HoverFollowsThePointer) {
    auto list = shown();
    RequestView* view = list->view();
    QTest::mouseMove(view->viewport(), view->rowRect(2).center().toPoint());
    EXPECT_EQ(view->hovered(), idOf(1));
    EXPECT_TRUE(view->row(2).hover);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view->viewport(), &leave);
    EXPECT_FALSE(view->hovered().has_value());
}

TEST_F(RequestListTest, TheFooterFollowsTheCaptureState) {
    struct Case {
        bool paused;
        std::optional<QString> problem;
        QString state;
        Ink dot;
    };
    const Case cases[] = {
        {false, std::nullopt, "Listening", Color::good},
        {true, std::nullopt, "Paused", Color::honey},
        {true, QString("Address already in use"), "Offline", Color::failure},
        {false, QString("Address already in use"), "Offline", Color::failure},
    };
    auto list = shown();
    for (const Case& c : cases) {
        session->setPaused(c.paused);
        session->setProblem(c.problem);
        settle();
        EXPECT_EQ(list->stateLabel()->text(), c.state);
        EXPECT_EQ(list->dot()->color(), c.dot) << c.state.toStdString();
        EXPECT_TRUE(list->followButton()->isVisible());
        EXPECT_TRUE(list->clearButton()->isVisible());
        EXPECT_FALSE(list->liveButton()->isVisible());
        shoot(*list, "request-list-footer-" + c.state.toLower() + (c.paused ? "-paused" : ""));
    }
}

TEST_F(RequestListTest, FollowLatestAndClearInLiveMode) {
    auto list = shown();
    EXPECT_EQ(list->followButton()->toolTip(),
              "Follow latest (" + QKeySequence(Qt::CTRL | Qt::Key_L).toString(QKeySequence::NativeText) + ")");
    EXPECT_EQ(list->clearButton()->toolTip(),
              "Clear live traces (" + QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K).toString(QKeySequence::NativeText) + ")");
    session->setSelection(idOf(1));
    session->setSearch("o");
    session->setFilter(Filter::slow);
    session->setSelectedIssuesOnly(true);
    session->setTargetSpan(std::string("0000000000000001"));
    settle();
    QTest::mouseClick(list->followButton(), Qt::LeftButton);
    EXPECT_FALSE(session->selection().has_value());
    EXPECT_FALSE(session->targetSpan().has_value());
    EXPECT_EQ(session->search(), "");
    EXPECT_EQ(session->filter(), Filter::latest);
    EXPECT_FALSE(session->selectedIssuesOnly());
    settle();
    EXPECT_EQ(selectedRow(*list), 0);

    ASSERT_TRUE(list->clearButton()->isEnabled());
    QTest::mouseClick(list->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(session->clearing());
}

TEST_F(RequestListTest, SampleModeOffersTheWayBackCountingLiveTraces) {
    auto list = shown();
    session->toggleExamples();
    ASSERT_FALSE(session->isLive());
    settle();
    EXPECT_TRUE(list->liveButton()->isVisible());
    EXPECT_FALSE(list->followButton()->isVisible());
    EXPECT_FALSE(list->clearButton()->isVisible());
    EXPECT_EQ(list->liveButton()->toolTip(), "Show live traces (3)");
    EXPECT_NE(list->countBadge()->text(), "3");
    shoot(*list, "request-list-samples");
    QTest::mouseClick(list->liveButton(), Qt::LeftButton);
    EXPECT_TRUE(session->isLive());
}

TEST_F(RequestListTest, ClearIsDisabledWhileTheWorkspaceHoldsNoLiveTrace) {
    TestSession empty;
    RequestList list(*empty);
    list.resize(RequestList::idealWidth, 400);
    list.show();
    settle();
    EXPECT_FALSE(list.clearButton()->isEnabled());
    empty.add({});
    settle();
    EXPECT_TRUE(list.clearButton()->isEnabled());
}

TEST_F(RequestListTest, ScrollsToANewSelectionButNotWhenFirstShown) {
    TestSession many;
    many.addMany(60);
    many->setSelection(idOf(10));  // far down: newest first, so row 50
    RequestList list(*many);
    list.resize(RequestList::idealWidth, 420);
    list.show();
    settle();
    QScrollBar* bar = list.view()->verticalScrollBar();
    EXPECT_EQ(bar->value(), 0);

    many->setSelection(idOf(20));
    settle();
    const auto row = list.view()->indexOf(idOf(20));
    ASSERT_TRUE(row);
    QRectF rect = list.view()->rowRect(*row);
    EXPECT_GE(rect.top(), 0);
    EXPECT_LE(rect.bottom(), list.view()->viewport()->height());
    // Just far enough: the row lands at the bottom edge.
    EXPECT_NEAR(rect.bottom(), list.view()->viewport()->height(), 1.0);
    shoot(list, "request-list-scrolled");

    // Refreshes that keep the selection leave the scroll position alone.
    bar->setValue(0);
    many->setPaused(true);
    settle();
    EXPECT_EQ(bar->value(), 0);

    // A search that hides the selection selects the first visible row and shows it.
    bar->setValue(bar->maximum());
    many->setSearch("/orders/3");
    settle();
    EXPECT_EQ(list.view()->selectedId(), idOf(39));
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(RequestListTest, PaintsOnlyTheRowsInView) {
    TestSession many;
    many.addMany(500);
    RequestList list(*many);
    list.resize(RequestList::idealWidth, 600);
    list.show();
    settle();
    list.grab();
    EXPECT_EQ(list.view()->rows().size(), 500u);
    EXPECT_GT(list.view()->paintedRows(), 0u);
    EXPECT_LT(list.view()->paintedRows(), 12u);
    EXPECT_EQ(rowNames(list).size(), 500);
}

TEST_F(RequestListTest, ManyChangesInOneTurnRefreshOnce) {
    auto list = shown();
    const std::uint64_t before = list->view()->generation();
    for (int i = 0; i < 20; ++i) session->setSearch(QString(i % 2 ? "GET" : "POST"));
    settle();
    EXPECT_EQ(list->view()->generation(), before + 1);
}

TEST_F(RequestListTest, RowsCarryTheirHelpTextAndState) {
    auto list = shown();
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list->view()->viewport());
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->role(), QAccessible::List);
    QAccessibleInterface* second = rows->child(1);
    EXPECT_EQ(second->role(), QAccessible::ListItem);
    EXPECT_EQ(second->text(QAccessible::Help),
              "POST /checkout · 950 ms\nThe bar compares duration with the longest visible request.");
    EXPECT_TRUE(second->text(QAccessible::Description).startsWith("storefront  →  inventory"));
    EXPECT_FALSE(second->state().selected);
    // Pressing a row is a click.
    second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(session->selection(), idOf(2));
}

TEST_F(RequestListTest, DarkAppearance) {
    Appearance::shared().force(true);
    auto list = shown();
    session->setSelection(idOf(2));
    settle();
    shoot(*list, "request-list-dark");
    Appearance::shared().force(false);
}

}  // namespace
