#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "WindowSupport.hpp"
#include "analysis/Analysis.hpp"
#include "analysis/InvestigationSheet.hpp"
#include "look/Appearance.hpp"
#include "look/Shortcuts.hpp"
#include "look/SoftButton.hpp"
#include "look/Symbols.hpp"
#include "setup/Preferences.hpp"
#include "setup/Setup.hpp"
#include "setup/Workspaces.hpp"
#include "trace/Inspector.hpp"
#include "trace/Requests.hpp"
#include "trace/Timeline.hpp"
#include "trace/WaitingView.hpp"
#include "trace/Waterfall.hpp"
#include "window/Commands.hpp"
#include "window/ContentUnavailable.hpp"
#include "window/MenuBarContent.hpp"
#include "window/Rail.hpp"
#include "window/Toolbar.hpp"

using namespace testing_support;
using TraceCore::ProjectGroup;
using TraceCore::Uuid;

namespace {

// 5D2E5C4A-1B8E-4F9B-9C51-6F1E0F2A7B10, built from its bytes so that no parse can fail here.
const Uuid shopID =
    Uuid(Uuid::Bytes{0x5D, 0x2E, 0x5C, 0x4A, 0x1B, 0x8E, 0x4F, 0x9B, 0x9C, 0x51, 0x6F, 0x1E, 0x0F, 0x2A, 0x7B, 0x10});

QAbstractButton* button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

// The message an alert shows: its one line of text, under the title in its title bar.
QString message(QMessageBox* box) {
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    return label ? label->text() : QString();
}

// An alert or a sheet as the window manager sees it: a dialog with a title and a close
// button, no minimise or maximise button; an alert's text does not repeat its title.
void expectDialog(QWidget& window) {
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog) << window.objectName().toStdString();
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->type(), Qt::Dialog);
    if (auto* box = qobject_cast<QMessageBox*>(&window)) {
        EXPECT_NE(box->text(), box->windowTitle());
        EXPECT_TRUE(box->informativeText().isEmpty());
    }
}

}  // namespace

TEST(MainWindow, StartsWithTheSampleTraces) {
    Running running({"tallowick", "--sample"});
    MainWindow& window = running.window();
    EXPECT_EQ(window.windowTitle(), "Tallowick");
    EXPECT_EQ(window.size(), MainWindow::defaultSize);
    EXPECT_GE(window.centralWidget()->minimumWidth(), MainWindow::minimumContent.width());
    EXPECT_GE(window.centralWidget()->minimumHeight(), MainWindow::minimumContent.height());

    ASSERT_TRUE(running.session->examples());
    EXPECT_EQ(running.session->mode(), "Sample traces");
    EXPECT_EQ(window.content(), MainWindow::Content::timeline);
    ASSERT_NE(window.requestList(), nullptr);
    ASSERT_TRUE(running.session->examples());
    EXPECT_EQ(window.requestList()->view()->rows().size(), running.session->examples()->traces().size());
    EXPECT_EQ(window.toolbar()->modeButton()->text(), "Sample traces");
    EXPECT_EQ(window.toolbar()->modeSymbol(), "doc.on.doc");
    EXPECT_EQ(window.banner(), MainWindow::Banner::none);
}

TEST(MainWindow, WaitsWithNoTracesOnEveryPage) {
    Running running;
    MainWindow& window = running.window();
    for (Page page : allPages) {
        running.session->setPage(page);
        settle();
        EXPECT_EQ(window.content(), MainWindow::Content::waiting) << rawValue(page).toStdString();
        EXPECT_NE(qobject_cast<WaitingView*>(window.contentView()), nullptr);
        EXPECT_EQ(window.requestList(), nullptr);
    }
    EXPECT_FALSE(window.toolbar()->sidebarButton()->isEnabled());
    // Without traces the toggle and its shortcut do nothing.
    window.toolbar()->sidebarAction()->trigger();
    window.toolbar()->toggleSidebar();
    EXPECT_TRUE(window.sidebar());
}

TEST(MainWindow, AnActiveWorkspaceWithoutTracesOffersToEditItOrShowAllProjects) {
    Running running;
    running.session->setGroups({ProjectGroup(shopID, "Shop <b>front</b>", {"nothing-yet"})});
    running.session->setGroupID(shopID);
    running.capture(2);  // live traces of no project in the workspace
    MainWindow& window = running.window();
    running.session->setPage(Page::queues);
    settle();
    ASSERT_EQ(window.content(), MainWindow::Content::workspace);
    auto* state = qobject_cast<ContentUnavailable*>(window.contentView());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->title(), "Shop <b>front</b>");
    EXPECT_EQ(state->description(), "Waiting for requests that start in this workspace.");
    EXPECT_EQ(state->symbolName(), "square.stack.3d.up");
    ASSERT_EQ(state->actions().size(), 2);
    EXPECT_EQ(state->actions()[0]->text(), "Edit Workspace");
    EXPECT_EQ(state->actions()[1]->text(), "All Projects");

    state->actions()[0]->click();
    ASSERT_TRUE(running.session->editingGroup());
    EXPECT_EQ(running.session->editingGroup()->id, shopID);
    running.session->setEditingGroup(std::nullopt);
    settle();

    // Outside live mode the waiting view takes its place.
    running.session->toggleExamples();
    running.session->setSearch("no sample looks like this");
    settle();
    EXPECT_EQ(window.content(), MainWindow::Content::noMatches);
    running.session->toggleExamples();
    settle();

    qobject_cast<ContentUnavailable*>(window.contentView())->actions()[1]->click();
    settle();
    EXPECT_FALSE(running.session->groupID());
    EXPECT_EQ(running.session->page(), Page::traces);
    EXPECT_EQ(window.content(), MainWindow::Content::timeline);
}

TEST(MainWindow, ASearchThatMatchesNothingOffersToClearTheFilters) {
    Running running;
    running.capture(3);
    MainWindow& window = running.window();
    running.session->setSearch("nothing matches this");
    running.session->setFilter(Filter::errors);
    settle();
    ASSERT_EQ(window.content(), MainWindow::Content::noMatches);
    auto* state = qobject_cast<ContentUnavailable*>(window.contentView());
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->title(), "No matching traces");
    EXPECT_EQ(state->description(), "");
    EXPECT_EQ(state->symbolName(), "magnifyingglass");
    ASSERT_EQ(state->actions().size(), 1);
    ASSERT_NE(qobject_cast<SoftButton*>(state->actions()[0]), nullptr);
    EXPECT_EQ(qobject_cast<SoftButton*>(state->actions()[0])->label(), "Clear Filters");
    state->actions()[0]->click();
    settle();
    EXPECT_EQ(running.session->search(), "");
    EXPECT_EQ(running.session->filter(), Filter::latest);
    ASSERT_EQ(window.content(), MainWindow::Content::timeline);
    EXPECT_EQ(qobject_cast<Timeline*>(window.contentView())->trace().id(), traceId(3));
}

TEST(MainWindow, PagesOtherThanTracesAreAnalysisPagesWithoutTheList) {
    Running running;
    running.capture(2);
    MainWindow& window = running.window();
    ASSERT_NE(window.requestList(), nullptr);
    QWidget* previous = nullptr;
    for (Page page :
         {Page::overview, Page::issues, Page::compare, Page::queries, Page::http, Page::queues, Page::map}) {
        running.session->setPage(page);
        settle();
        EXPECT_EQ(window.content(), MainWindow::Content::analysis);
        auto* analysis = qobject_cast<AnalysisView*>(window.contentView());
        ASSERT_NE(analysis, nullptr);
        EXPECT_EQ(analysis->page(), page);
        EXPECT_NE(window.contentView(), previous);  // every page starts anew
        EXPECT_EQ(window.requestList(), nullptr);
        EXPECT_TRUE(window.sidebar());
        previous = window.contentView();
    }
}

TEST(MainWindow, TheTraceScreenStartsOverForAnotherTraceAndKeepsItsStateForMoreSpans) {
    Running running;
    // Two traces tall enough to scroll; the newest (2) is shown.
    for (std::uint64_t n : {1, 2})
        running.session->capture(trace(traceId(n), 60, 1.7e15 + double(n) * 1e6), std::nullopt, Recency::older);
    settle();
    MainWindow& window = running.window();
    ASSERT_EQ(window.content(), MainWindow::Content::timeline);
    auto* screen = qobject_cast<Timeline*>(window.contentView());
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->trace().id(), traceId(2));
    const auto shown = [&] { return qobject_cast<Timeline*>(window.contentView()); };

    // State of the screen's own: a tab, a chosen span, a scrolled list, the open details.
    screen->tab(Timeline::Mode::ranking)->click();
    Waterfall* list = screen->waterfall();
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    const std::size_t last = list->rows().size() - 1;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(last).center().toPoint());
    settle();
    ASSERT_TRUE(screen->chosen());
    const std::string chosen = *screen->chosen();
    const int scrolled = bar->value();
    screen->inspector()->detailsButton()->click();
    ASSERT_TRUE(screen->inspector()->detail());

    // More spans of the shown trace keep all of it.
    running.session->capture({span(traceId(2), 90, 1, TraceCore::Kind::sql, 1.7e15 + 2e6 + 700, 5, "select 2")},
                             std::nullopt, Recency::older);
    settle();
    ASSERT_NE(shown(), nullptr);
    EXPECT_EQ(shown()->trace().steps().size(), 62u);
    EXPECT_EQ(shown()->mode(), Timeline::Mode::ranking);
    EXPECT_EQ(shown()->chosen(), chosen);
    EXPECT_EQ(shown()->waterfall()->verticalScrollBar()->value(), scrolled);
    EXPECT_TRUE(shown()->inspector()->detail());

    // Another trace starts the screen over: as a screen made for it now would be.
    running.session->setSelection(traceId(1));
    settle();
    ASSERT_NE(shown(), nullptr);
    EXPECT_EQ(shown()->trace().id(), traceId(1));
    Timeline fresh(*running.session, shown()->trace());
    fresh.resize(shown()->size());
    fresh.show();
    settle();
    EXPECT_EQ(shown()->mode(), Timeline::Mode::waterfall);
    EXPECT_EQ(shown()->chosen(), std::nullopt);
    EXPECT_EQ(shown()->waterfall()->ranking(), false);
    EXPECT_EQ(shown()->waterfall()->verticalScrollBar()->value(), fresh.waterfall()->verticalScrollBar()->value());
    EXPECT_EQ(shown()->waterfall()->selected(), fresh.waterfall()->selected());
    EXPECT_FALSE(shown()->inspector()->detail());
    EXPECT_EQ(shown()->pathView(), nullptr);  // the critical-path tab is built anew when chosen
}

TEST(MainWindow, TheSidebarToggleHidesAndShowsTheListAndComesBackFromOtherPages) {
    Running running;
    running.capture(2);
    MainWindow& window = running.window();
    Toolbar& toolbar = *window.toolbar();
    ASSERT_TRUE(toolbar.sidebarButton()->isEnabled());
    toolbar.sidebarButton()->click();
    settle();
    EXPECT_FALSE(window.sidebar());
    EXPECT_EQ(window.requestList(), nullptr);
    EXPECT_EQ(window.split()->count(), 1);  // the detail column takes the whole split
    toolbar.sidebarAction()->trigger();
    settle();
    EXPECT_TRUE(window.sidebar());
    ASSERT_NE(window.requestList(), nullptr);
    EXPECT_EQ(window.requestList()->width(), RequestList::idealWidth);

    toolbar.sidebarButton()->click();
    running.session->setPage(Page::overview);
    settle();
    toolbar.sidebarButton()->click();
    settle();
    EXPECT_EQ(running.session->page(), Page::traces);
    EXPECT_TRUE(window.sidebar());
    EXPECT_NE(window.requestList(), nullptr);
}

TEST(MainWindow, ARowMenuWhoseChoiceLeavesTheTracesPageDoesNotOutliveItsList) {
    Running running;
    running.capture(3);
    MainWindow& window = running.window();
    ASSERT_NE(window.requestList(), nullptr);
    RequestView* view = window.requestList()->view();
    QWidget* viewport = view->viewport();
    bool chosen = false;
    QTimer::singleShot(0, [&] {
        const QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("Show Issues")) action->trigger();
        chosen = true;
        // The window refreshes before the menu's own loop has ended: the list goes.
        settle();
        EXPECT_EQ(window.requestList(), nullptr);
        if (menu) menu->close();
    });
    const QPoint at = view->rowRect(1).center().toPoint();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QCoreApplication::sendEvent(viewport, &click);
    settle();
    EXPECT_TRUE(chosen);
    EXPECT_EQ(running.session->page(), Page::issues);
    EXPECT_TRUE(running.session->selectedIssuesOnly());
    EXPECT_EQ(window.requestList(), nullptr);
}

TEST(MainWindow, AFindRequestFocusesTheSearchField) {
    Running running;
    running.capture(2);
    MainWindow& window = running.window();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.toolbar()->sidebarButton()->click();
    running.session->setPage(Page::overview);
    settle();
    ASSERT_EQ(window.requestList(), nullptr);

    window.commands()->action(CommandId::findTrace)->trigger();
    ASSERT_TRUE(waitUntil([&] { return !running.session->focusSearch(); }, 2000));
    EXPECT_EQ(running.session->page(), Page::traces);
    EXPECT_TRUE(window.sidebar());
    ASSERT_NE(window.requestList(), nullptr);
    EXPECT_TRUE(window.searching());
    EXPECT_TRUE(window.requestList()->searchField()->hasFocus());

    // Hiding the list while its field has the focus.
    window.toolbar()->sidebarButton()->click();
    settle();
    EXPECT_EQ(window.requestList(), nullptr);
    EXPECT_FALSE(window.searching());
}

TEST(MainWindow, AFindRequestMadeWhileTheWindowWasClosedWaitsForIt) {
    Running running;
    running.capture(1);
    MainWindow& window = running.window();
    window.close();
    settle();
    running.session->setPage(Page::map);
    running.session->setFocusSearch(true);
    settle();
    EXPECT_TRUE(running.session->focusSearch());
    EXPECT_EQ(running.session->page(), Page::map);
    running.app->showWindow();
    ASSERT_TRUE(waitUntil([&] { return !running.session->focusSearch(); }, 2000));
    EXPECT_EQ(running.session->page(), Page::traces);
    EXPECT_NE(window.requestList(), nullptr);
}

TEST(MainWindow, AFindRequestWithoutTracesIsStillTakenBack) {
    Running running;
    running.session->setFocusSearch(true);
    ASSERT_TRUE(waitUntil([&] { return !running.session->focusSearch(); }, 2000));
    EXPECT_EQ(running.window().requestList(), nullptr);
}

// The paused banner takes room above the trace screen: the active row, the lowest in view
// until then, is still in view under it (it was pushed below the edge).
TEST(MainWindow, ThePausedBannerKeepsTheActiveRowInView) {
    Running running({"tallowick", "--sample"});
    MainWindow& window = running.window();
    auto* waterfall = window.findChild<Waterfall*>();
    ASSERT_NE(waterfall, nullptr);
    const int page = waterfall->viewport()->height();
    std::size_t lowest = 0;
    for (std::size_t i = 0; i < waterfall->rows().size(); ++i)
        if (waterfall->rowRect(i).bottom() <= page) lowest = i;
    ASSERT_GT(lowest, 0U);
    QTest::mouseClick(waterfall->viewport(), Qt::LeftButton, {}, waterfall->rowRect(lowest).center().toPoint());
    settle();
    ASSERT_EQ(waterfall->selected(), std::string(waterfall->rows()[lowest].id()));

    running.session->setPaused(true);
    settle();
    ASSERT_EQ(window.banner(), MainWindow::Banner::paused);
    ASSERT_LT(waterfall->viewport()->height(), page) << "the banner took room";
    const QRectF row = waterfall->rowRect(lowest);
    EXPECT_GE(row.top(), 0);
    EXPECT_LE(row.bottom(), waterfall->viewport()->height());
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        settle();
        shoot(window, QStringLiteral("main-window-paused-row-in-view-") + (dark ? "dark" : "light"));
    }
    Appearance::shared().force(false);

    // A row well inside the view does not move when the banner goes and comes again.
    running.session->setPaused(false);
    settle();
    QTest::mouseClick(waterfall->viewport(), Qt::LeftButton, {}, waterfall->rowRect(1).center().toPoint());
    settle();
    const int scrolled = waterfall->verticalScrollBar()->value();
    running.session->setPaused(true);
    settle();
    EXPECT_EQ(waterfall->verticalScrollBar()->value(), scrolled);
}

// The receiver's error texts are phrases; the banner makes one sentence of them, with one
// full stop, whatever the text brings.
TEST(MainWindow, TheProblemBannerIsOneSentence) {
    const std::pair<QString, QString> cases[] = {
        {"Address already in use", "Can’t listen on 127.0.0.1:49173. Address already in use."},
        {"Address already in use.", "Can’t listen on 127.0.0.1:49173. Address already in use."},
        {"Permission denied \n", "Can’t listen on 127.0.0.1:49173. Permission denied."},
        {"Try again?", "Can’t listen on 127.0.0.1:49173. Try again?"},
        {"", "Can’t listen on 127.0.0.1:49173."},
    };
    for (const auto& [problem, sentence] : cases)
        EXPECT_EQ(MainWindow::problemMessage(problem), sentence) << problem.toStdString();
}

TEST(MainWindow, OfflineBannerRetriesAndHidesThePausedOne) {
    std::unique_ptr<PortHolder> holder;
    Running running({"tallowick"}, [&](Session& session) { holder = std::make_unique<PortHolder>(session.port()); });
    ASSERT_TRUE(holder->bound());
    MainWindow& window = running.window();
    ASSERT_TRUE(running.session->problem());
    EXPECT_EQ(window.banner(), MainWindow::Banner::problem);
    EXPECT_EQ(*running.session->problem(), "Address already in use");
    EXPECT_EQ(window.problemText()->text(), "Can’t listen on 127.0.0.1:49173. Address already in use.");
    auto* waiting = window.findChild<WaitingView*>();
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->titleLabel()->text(), "Collector offline");
    EXPECT_TRUE(waiting->hintText()->text().startsWith("Quit the program that holds the port, then choose Retry."));
    EXPECT_TRUE(window.retryButton()->isVisible());
    EXPECT_FALSE(window.toolbar()->pauseButton()->isEnabled());
    EXPECT_FALSE(window.commands()->action(CommandId::pause)->isEnabled());

    running.session->setPaused(true);
    settle();
    EXPECT_EQ(window.banner(), MainWindow::Banner::problem);  // the problem wins

    // Retrying while the port is still held keeps the banner.
    window.retryButton()->click();
    settle();
    EXPECT_EQ(window.banner(), MainWindow::Banner::problem);

    holder->release();
    window.retryButton()->click();
    settle();
    EXPECT_FALSE(running.session->problem());
    EXPECT_EQ(window.banner(), MainWindow::Banner::paused);
    EXPECT_TRUE(window.toolbar()->pauseButton()->isEnabled());
    EXPECT_EQ(window.toolbar()->pauseButton()->symbol(), "play.fill");
    EXPECT_EQ(window.toolbar()->pauseButton()->toolTip(), "Resume capture");

    window.resumeButton()->click();
    settle();
    EXPECT_FALSE(running.session->paused());
    EXPECT_EQ(window.banner(), MainWindow::Banner::none);
    EXPECT_EQ(window.toolbar()->pauseButton()->symbol(), "pause.fill");
    EXPECT_EQ(window.toolbar()->pauseButton()->accessibleName(), "Pause capture");
}

TEST(MainWindow, TheClearAlertAsksBeforeClearingTheLiveTraces) {
    Running running;
    running.capture(3);
    MainWindow& window = running.window();
    window.commands()->action(CommandId::clearLive)->trigger();
    settle();
    QMessageBox* alert = window.clearAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->windowTitle(), "Clear live traces?");
    expectDialog(*alert);
    EXPECT_EQ(message(alert),
              "This removes the traces in all projects from memory and local history, including any shared with "
              "other workspaces.");
    ASSERT_NE(button(alert, "Cancel"), nullptr);
    button(alert, "Cancel")->click();
    settle();
    EXPECT_FALSE(running.session->clearing());
    EXPECT_EQ(window.clearAlert(), nullptr);
    EXPECT_EQ(running.session->live().traces().size(), 3u);

    running.session->setClearing(true);
    settle();
    alert = window.clearAlert();
    ASSERT_NE(alert, nullptr);
    button(alert, "Clear Traces")->click();
    running.session->settle();  // the archive lets the rows go first
    settle();
    EXPECT_FALSE(running.session->clearing());
    EXPECT_TRUE(running.session->live().traces().empty());
    EXPECT_EQ(window.content(), MainWindow::Content::waiting);
}

TEST(MainWindow, TheClearAlertNamesTheActiveWorkspace) {
    Running running;
    running.session->setGroups({ProjectGroup(shopID, "Shop <i>", {"app:shop"})});
    running.session->setGroupID(shopID);
    EXPECT_EQ(MainWindow::clearMessage(*running.session),
              "This removes the traces in Shop <i> from memory and local history, including any shared with other "
              "workspaces.");
    running.session->setClearing(true);
    settle();
    ASSERT_NE(running.window().clearAlert(), nullptr);
    auto* label = running.window().clearAlert()->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST(MainWindow, TheErrorAlertShowsTheSessionError) {
    Running running;
    MainWindow& window = running.window();
    running.session->setError(QStringLiteral("Trace history unavailable. <a href=\"x\">disk</a> full"));
    settle();
    QMessageBox* alert = window.errorAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowTitle(), "Tallowick");
    expectDialog(*alert);
    EXPECT_EQ(message(alert), "Trace history unavailable. <a href=\"x\">disk</a> full");
    EXPECT_EQ(alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->textFormat(), Qt::PlainText);
    ASSERT_EQ(alert->buttons().size(), 1);

    // A message written while the alert is open replaces the shown one.
    running.session->setError(QStringLiteral("Select one valid Tallowick trace under 8 MB."));
    settle();
    EXPECT_EQ(window.errorAlert(), alert);
    EXPECT_EQ(message(alert), "Select one valid Tallowick trace under 8 MB.");

    button(alert, "OK")->click();
    settle();
    EXPECT_FALSE(running.session->error());
    EXPECT_EQ(window.errorAlert(), nullptr);

    // Closed by its own key as well.
    running.session->setError(QStringLiteral("Again"));
    settle();
    ASSERT_NE(window.errorAlert(), nullptr);
    window.errorAlert()->reject();
    settle();
    EXPECT_FALSE(running.session->error());
}

TEST(MainWindow, SheetsShowWhileTheirMemberIsSetAndClosingSetsItBack) {
    Running running;
    running.capture(1);
    MainWindow& window = running.window();

    window.toolbar()->connectButton()->click();
    settle();
    ASSERT_EQ(window.sheetKind(), MainWindow::Sheet::setup);
    QDialog* sheet = window.sheet();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    expectDialog(*sheet);
    ASSERT_NE(sheet->findChild<SetupView*>(), nullptr);
    sheet->reject();  // the platform's close
    settle();
    EXPECT_FALSE(running.session->setup());
    EXPECT_EQ(window.sheet(), nullptr);
    window.commands()->action(CommandId::connect)->trigger();
    settle();
    ASSERT_EQ(window.sheetKind(), MainWindow::Sheet::setup);
    window.sheet()->findChild<SetupView*>()->dismiss();  // its own "Done"
    settle();
    EXPECT_FALSE(running.session->setup());
    EXPECT_EQ(window.sheet(), nullptr);

    // Another identity replaces the sheet; none closes it without another write.
    running.session->setEditingGroup(ProjectGroup(shopID, "Shop", {}));
    settle();
    ASSERT_EQ(window.sheetKind(), MainWindow::Sheet::groupEditor);
    QPointer<QDialog> first = window.sheet();
    expectDialog(*first);
    ASSERT_NE(first->findChild<GroupEditor*>(), nullptr);
    EXPECT_EQ(first->findChild<GroupEditor*>()->draft().name, "Shop");
    const Uuid other = Uuid::random();
    running.session->setEditingGroup(ProjectGroup(other, "Other", {}));
    settle();
    ASSERT_EQ(window.sheetKind(), MainWindow::Sheet::groupEditor);
    EXPECT_NE(window.sheet(), first.data());
    EXPECT_EQ(window.sheet()->findChild<GroupEditor*>()->draft().id, other);
    running.session->setEditingGroup(std::nullopt);
    settle();
    EXPECT_EQ(window.sheet(), nullptr);

    // The editor's own cancel and the platform's close both end it.
    running.session->setEditingGroup(ProjectGroup(shopID, "Shop", {}));
    settle();
    window.sheet()->findChild<GroupEditor*>()->cancel();
    settle();
    EXPECT_FALSE(running.session->editingGroup());
    EXPECT_EQ(window.sheet(), nullptr);
    running.session->setEditingGroup(ProjectGroup(shopID, "Shop", {}));
    settle();
    window.sheet()->reject();
    settle();
    EXPECT_FALSE(running.session->editingGroup());

    // One sheet at a time: the investigation waits for the connect sheet to close.
    running.session->setSetup(true);
    settle();
    window.commands()->action(CommandId::investigate)->trigger();
    settle();
    EXPECT_EQ(window.sheetKind(), MainWindow::Sheet::setup);
    window.sheet()->reject();
    settle();
    ASSERT_EQ(window.sheetKind(), MainWindow::Sheet::investigation);
    expectDialog(*window.sheet());
    auto* investigation = window.sheet()->findChild<InvestigationSheet*>();
    ASSERT_NE(investigation, nullptr);
    EXPECT_EQ(std::optional<std::string>(investigation->trace().id()), maybeId(running.session->selected()));
    // The platform's close goes the sheet's own way out.
    QSignalSpy dismissed(investigation, &InvestigationSheet::dismissed);
    window.sheet()->reject();
    settle();
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_FALSE(running.session->investigating());
    EXPECT_EQ(window.sheet(), nullptr);

    // And its own way out closes the dialog.
    window.commands()->action(CommandId::investigate)->trigger();
    settle();
    ASSERT_EQ(window.sheetKind(), MainWindow::Sheet::investigation);
    window.sheet()->findChild<InvestigationSheet*>()->doneButton()->click();
    settle();
    EXPECT_FALSE(running.session->investigating());
    EXPECT_EQ(window.sheet(), nullptr);
}

TEST(MainWindow, ToolbarFollowsTheSession) {
    Running running;
    running.capture(2);
    Toolbar& toolbar = *running.window().toolbar();
    ASSERT_NE(toolbar.picker(), nullptr);
    EXPECT_EQ(toolbar.picker()->shownTitle(), ProjectPicker::title(*running.session));
    EXPECT_EQ(toolbar.modeButton()->text(), "Live traces");
    EXPECT_EQ(toolbar.modeSymbol(), "waveform.path.ecg");
    EXPECT_EQ(toolbar.modeAction()->text(), "Explore sample traces");
    EXPECT_EQ(toolbar.modeButton()->toolTip(), "Switch between live and sample traces");
    EXPECT_EQ(toolbar.connectButton()->toolTip(), "Connect or disconnect a Laravel app (Ctrl+O)");
    EXPECT_EQ(toolbar.shareButton()->toolTip(), "Import, share or copy a performance report");
    EXPECT_EQ(toolbar.shareSymbol(), "square.and.arrow.up");
    for (const char* title : {"Open Trace…", "Export Anonymous Trace…", "Copy Performance Report", "Export Raw JSON…"})
        EXPECT_TRUE(toolbar.shareAction(title)->isEnabled()) << title;

    running.session->setPage(Page::overview);
    settle();
    EXPECT_TRUE(toolbar.shareAction("Open Trace…")->isEnabled());
    for (const char* title : {"Export Anonymous Trace…", "Copy Performance Report", "Export Raw JSON…"})
        EXPECT_FALSE(toolbar.shareAction(title)->isEnabled()) << title;

    toolbar.modeAction()->trigger();
    settle();
    EXPECT_EQ(toolbar.modeButton()->text(), "Sample traces");
    EXPECT_EQ(toolbar.modeAction()->text(), "Show live traces (2)");
    EXPECT_EQ(running.session->page(), Page::traces);

    running.session->setCopied(true);
    settle();
    EXPECT_EQ(toolbar.shareSymbol(), "checkmark");
}

TEST(MainWindow, TheMenuBarExtraFollowsItsSetting) {
    Running running;
    MenuBarExtra& extra = running.app->menuBarExtra();
    EXPECT_TRUE(extra.wanted());  // on when never stored
    // Offscreen there is no tray: the setting is kept, the icon cannot be shown, and
    // closing the last window ends the application as usual.
    EXPECT_EQ(extra.visible(), extra.content().tray() != nullptr);
    EXPECT_EQ(QApplication::quitOnLastWindowClosed(), !extra.visible());
    extra.setWanted(false);
    EXPECT_FALSE(extra.wanted());
    EXPECT_FALSE(extra.visible());
    EXPECT_EQ(running.session->defaults().boolean("menuBar"), false);
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
}

TEST(MainWindow, TheRailAndTheSettingsCommandOpenTheSettingsWindow) {
    Running running;
    EXPECT_FALSE(running.app->settings().isVisible());
    // The settings' own switch moves the menu-bar extra.
    running.app->settings().preferences().menuBar()->click();
    EXPECT_FALSE(running.app->menuBarExtra().wanted());
    running.window().rail()->settingsButton()->click();
    EXPECT_TRUE(running.app->settings().isVisible());
    running.app->settings().close();
    QAction* settings = nullptr;
    for (QAction* action : running.window().findChildren<QAction*>())
        if (action->text() == "Settings…") settings = action;
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->shortcut(), Shortcut::settings());
    settings->trigger();
    EXPECT_TRUE(running.app->settings().isVisible());
}

TEST(MainWindow, ADatagramReachesTheRequestListWithinASecond) {
    Running running;
    MainWindow& window = running.window();
    ASSERT_FALSE(running.session->problem());
    Sender sender;
    ASSERT_TRUE(sender.send(json(trace(traceId(99), 3)), running.session->port()));
    ASSERT_TRUE(
        waitUntil([&] { return window.requestList() && window.requestList()->view()->rows().size() == 1; }, 1000));
    EXPECT_EQ(window.requestList()->view()->rows().front().id(), traceId(99));
    EXPECT_EQ(window.content(), MainWindow::Content::timeline);
}

TEST(MainWindow, Screenshots) {
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        Running running({"tallowick", "--sample"});
        settle();
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        shoot(running.window(), "main-window-samples-" + scheme);
        running.session->setPaused(true);
        running.session->setPage(Page::overview);
        settle();
        shoot(running.window(), "main-window-paused-overview-" + scheme);
    }
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        std::unique_ptr<PortHolder> holder;
        Running running({"tallowick"},
                        [&](Session& session) { holder = std::make_unique<PortHolder>(session.port()); });
        settle();
        shoot(running.window(), "main-window-offline-waiting-" + scheme);
        running.session->setGroups({ProjectGroup(shopID, "Shop", {})});
        running.session->setGroupID(shopID);
        settle();
        shoot(running.window(), "main-window-workspace-empty-" + scheme);
    }
    Appearance::shared().force(std::nullopt);
}

namespace {

// How many pixels of the detail column differ from its plain background.
int drawnPixels(MainWindow& window) {
    auto* detail = window.findChild<QWidget*>(QStringLiteral("detail"));
    if (!detail) return 0;
    const QImage image = window.grab().toImage();
    const QRect area(detail->mapTo(&window, QPoint(0, 0)), detail->size());
    const QRgb background = image.pixel(area.topLeft() + QPoint(4, 4));
    int drawn = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2)
            if (image.pixel(x, y) != background) ++drawn;
    return drawn;
}

}  // namespace

// The waiting view stays drawn behind the connect sheet and the workspace editor, and
// after either closes.
TEST(MainWindow, TheMainAreaStaysDrawnBehindASheet) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Appearance::shared().force(dark);
        Running running;
        settle();
        const int alone = drawnPixels(running.window());
        ASSERT_GT(alone, 500) << "the waiting view draws its illustration and texts";

        running.session->setSetup(true);
        settle();
        ASSERT_EQ(running.window().sheetKind(), MainWindow::Sheet::setup);
        EXPECT_GT(drawnPixels(running.window()), alone * 9 / 10) << "behind the connect sheet";
        shoot(running.window(), QStringLiteral("main-window-behind-connect-sheet-") + (dark ? "dark" : "light"));
        running.window().sheet()->reject();
        settle();
        EXPECT_GT(drawnPixels(running.window()), alone * 9 / 10) << "after the connect sheet";

        running.session->setEditingGroup(ProjectGroup(shopID, "Shop", {}));
        settle();
        ASSERT_EQ(running.window().sheetKind(), MainWindow::Sheet::groupEditor);
        EXPECT_GT(drawnPixels(running.window()), alone * 9 / 10) << "behind the workspace editor";
        running.window().sheet()->reject();
        settle();
        EXPECT_GT(drawnPixels(running.window()), alone * 9 / 10) << "after the workspace editor";
    }
    Appearance::shared().force(std::nullopt);
}

// A trace opened from another page (the Overview chart, the Issues page) is scrolled into
// view in the request list made for it, not only selected there.
TEST(MainWindow, AJumpFromAnotherPageScrollsTheListToTheTrace) {
    Running running;
    running.capture(60);
    running.session->setPage(Page::overview);
    settle();
    const std::string oldest = traceId(1);  // the last row: newest first
    running.session->show(oldest);
    settle();
    RequestList* list = running.window().findChild<RequestList*>();
    ASSERT_NE(list, nullptr);
    RequestView* view = list->view();
    ASSERT_EQ(view->selectedId(), oldest);
    const std::optional<std::size_t> row = view->indexOf(oldest);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(*row, 59u);
    EXPECT_TRUE(QRectF(view->viewport()->rect()).contains(view->rowRect(*row)))
        << "row top " << view->rowRect(*row).top() << " in a viewport of " << view->viewport()->height();

    // Returning to the Traces page by the rail is no jump: the new list starts at its top.
    running.session->setPage(Page::overview);
    settle();
    running.session->setPage(Page::traces);
    settle();
    list = running.window().findChild<RequestList*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->view()->verticalScrollBar()->value(), 0);
}

// Each window names itself once: the desktop shows these titles as they are, with no
// product name appended, and Escape closes the settings window.
TEST(MainWindow, WindowTitlesNameTheProductAtMostOnce) {
    Running running;
    running.capture(1);
    std::vector<std::pair<QString, QString>> titles;  // (which, title)
    titles.emplace_back("main", running.window().windowTitle());
    titles.emplace_back("settings", running.app->settings().windowTitle());
    running.session->setSetup(true);
    settle();
    ASSERT_NE(running.window().sheet(), nullptr);
    titles.emplace_back("connect", running.window().sheet()->windowTitle());
    running.window().sheet()->reject();
    settle();
    running.session->setInvestigating(running.session->traces().front());
    settle();
    ASSERT_NE(running.window().sheet(), nullptr);
    titles.emplace_back("investigation", running.window().sheet()->windowTitle());
    running.window().sheet()->reject();
    settle();
    running.session->setClearing(true);
    settle();
    ASSERT_NE(running.window().clearAlert(), nullptr);
    titles.emplace_back("clear", running.window().clearAlert()->windowTitle());

    const std::vector<std::pair<QString, QString>> expected = {
        {"main", "Tallowick"},
        {"settings", "Tallowick Settings"},
        {"connect", "Connect a Laravel app"},
        {"investigation", "Investigation"},
        {"clear", "Clear live traces?"},
    };
    EXPECT_EQ(titles, expected);

    SettingsWindow& settings = running.app->settings();
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    QTest::keyClick(&settings, Qt::Key_Escape);
    EXPECT_FALSE(settings.isVisible());
}

// A mouse click on the rail moves no focus by the keyboard's rules: the page's view that
// held the focus goes away without handing it to the sidebar toggle as if by Tab.
TEST(MainWindow, ARailClickLeavesNoKeyboardFocusOnTheToolbar) {
    Running running({"tallowick", "--sample"});
    MainWindow& window = running.window();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* timeline = window.findChild<Timeline*>();
    ASSERT_NE(timeline, nullptr);
    // Some control of the trace screen holds the focus, as after clicking into it.
    QWidget* inside = nullptr;
    for (QWidget* child : timeline->findChildren<QWidget*>())
        if (child->focusPolicy() & Qt::ClickFocus) {
            inside = child;
            break;
        }
    ASSERT_NE(inside, nullptr);
    inside->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(inside->hasFocus());
    RailButton* overview = window.rail()->button(Page::overview);
    QTest::mouseClick(overview, Qt::LeftButton);
    settle();
    ASSERT_EQ(running.session->page(), Page::overview);
    EXPECT_FALSE(window.toolbar()->sidebarButton()->hasFocus());
    EXPECT_FALSE(window.testAttribute(Qt::WA_KeyboardFocusChange)) << "no focus ring is shown from now on";
}

// The screens of the desktop look in both schemes, for people to look at: the settings
// window, the sheets, the alerts and the analysis pages with their tables.
TEST(MainWindow, ScreensInBothSchemes) {
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        Running running({"tallowick", "--sample"});
        MainWindow& window = running.window();
        SettingsWindow& settings = running.app->settings();
        settings.show();
        settle();
        shoot(settings, "settings-" + scheme);
        settings.close();

        for (Page page : {Page::issues, Page::queues, Page::queries, Page::overview}) {
            running.session->setPage(page);
            settle();
            shoot(window, "page-" + rawValue(page).toLower() + "-" + scheme);
        }
        running.session->setPage(Page::traces);
        settle();
        shoot(window, "traces-" + scheme);

        running.session->setInvestigating(running.session->selected());
        settle();
        ASSERT_NE(window.sheet(), nullptr);
        shoot(*window.sheet(), "sheet-investigation-" + scheme);
        window.sheet()->reject();
        settle();
        running.session->setSetup(true);
        settle();
        ASSERT_NE(window.sheet(), nullptr);
        shoot(*window.sheet(), "sheet-connect-" + scheme);
        window.sheet()->reject();
        settle();
        running.session->setEditingGroup(ProjectGroup(shopID, "Shop", {}));
        settle();
        ASSERT_NE(window.sheet(), nullptr);
        shoot(*window.sheet(), "sheet-workspace-" + scheme);
        window.sheet()->reject();
        settle();
        running.session->setClearing(true);
        settle();
        ASSERT_NE(window.clearAlert(), nullptr);
        shoot(*window.clearAlert(), "alert-clear-window-" + scheme);
        window.clearAlert()->reject();
        settle();
        running.session->setError(
            QStringLiteral("The selected editor is unavailable. No file manager could show the file."));
        settle();
        ASSERT_NE(window.errorAlert(), nullptr);
        shoot(*window.errorAlert(), "alert-error-" + scheme);
        window.errorAlert()->reject();
        settle();
    }
    Appearance::shared().force(std::nullopt);
}
