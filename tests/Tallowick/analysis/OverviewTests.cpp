#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "AnalysisSupport.hpp"
#include "analysis/OverviewPage.hpp"
#include "analysis/PageArea.hpp"
#include "analysis/RowStyle.hpp"
#include "analysis/TextLine.hpp"
#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "tests/Tallowick/model/PageFixtures.hpp"

using namespace analysis_testing;

namespace {

OverviewPage& overviewOf(AnalysisView& view) { return dynamic_cast<OverviewPage&>(*view.content()); }

}  // namespace

TEST(RequestChart, BarsNarrowWithTheirCount) {
    EXPECT_DOUBLE_EQ(RequestChart::barWidth(1), 44);
    EXPECT_DOUBLE_EQ(RequestChart::barWidth(100), 4.9);
}

TEST(RequestChart, VerticalScaleCoversTheBudgetOrTheTallestBar) {
    EXPECT_DOUBLE_EQ(RequestChart::top(OverviewData::of(traces(runs({20, 90})), 500, std::nullopt).latest, 500), 550);
    EXPECT_DOUBLE_EQ(RequestChart::top(OverviewData::of(traces(runs({20, 2000})), 500, std::nullopt).latest, 500),
                     2200);
    const OverviewData data = OverviewData::of(traces(runs({20})), 500, std::nullopt);
    EXPECT_EQ(data.budgetText(), "Default budget   500 ms");
}

TEST(RequestChart, ClicksFindTheNearestSlot) {
    struct Case {
        double x;
        std::optional<std::size_t> slot;
    };
    // Ten slots over 500 points: slot i is centred at 50 i + 25.
    // Halfway between slots 3 and 4 (x = 200) opens 4.
    for (const Case& c : {Case{25, 0}, Case{175, 3}, Case{199, 3}, Case{200, 4}, Case{201, 4}, Case{499, 9},
                          Case{-1, std::nullopt}, Case{500.5, std::nullopt}, Case{0, std::nullopt}})
        EXPECT_EQ(RequestChart::slotAt(c.x, 500, 10), c.slot) << c.x;
    EXPECT_FALSE(RequestChart::slotAt(10, 0, 10));
    EXPECT_FALSE(RequestChart::slotAt(10, 500, 0));
}

TEST(OverviewPage, AClickOnABarOpensItsRequest) {
    Fixture f;
    f.setTraces(runs({10, 20, 30, 40}));
    const auto view = f.frame(Page::overview);
    RequestChart* chart = overviewOf(*view).chart();
    ASSERT_TRUE(chart->isVisible());
    ASSERT_EQ(chart->bars().size(), 4u);
    const QRectF plot = chart->plot();
    EXPECT_NEAR(chart->barRect(0).width(), 44, 1e-9);
    // The second oldest bar is trace 2.
    QTest::mouseClick(chart, Qt::LeftButton, {}, QPoint(static_cast<int>(plot.left() + plot.width() * 1.5 / 4), 100));
    EXPECT_EQ(f.session->selection(), traceId(2).str());
    EXPECT_EQ(f.session->page(), Page::traces);
    EXPECT_FALSE(f.session->targetSpan());
}

TEST(OverviewPage, ARouteRowOpensItsSlowestRequest) {
    Fixture f;
    auto batches = runs({10, 90, 20}, "GET /orders", 1);
    for (auto& batch : runs({300}, "POST /checkout", 4)) batches.push_back(batch);
    f.setTraces(batches);
    const auto view = f.frame(Page::overview);
    OverviewPage& page = overviewOf(*view);
    ASSERT_EQ(page.routeRows()->count(), 2u);
    // Scroll the table into view, then click its second row.
    PageArea* area = view->area();
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    const auto rect = area->rowRect(page.routeRows(), 1);
    ASSERT_TRUE(rect);
    QTest::mouseClick(area->viewport(), Qt::LeftButton, {}, rect->center().toPoint());
    EXPECT_EQ(f.session->selection(), traceId(2).str());
    EXPECT_EQ(f.session->page(), Page::traces);
}

TEST(OverviewPage, PickerListsRoutesAndNarrowsTheTiles) {
    Fixture f;
    auto batches = runs({10, 20}, "GET /orders", 1);
    for (auto& batch : runs({300}, "POST /checkout", 3)) batches.push_back(batch);
    f.setTraces(batches);
    const auto view = f.frame(Page::overview);
    OverviewPage& page = overviewOf(*view);
    QComboBox* picker = page.routePicker();
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(0), "All routes");
    EXPECT_EQ(picker->itemText(1), "shop · POST /checkout");
    EXPECT_EQ(picker->itemText(2), "shop · GET /orders");
    EXPECT_EQ(page.tiles()[0]->value(), "3");

    picker->setCurrentIndex(2);
    emit picker->activated(2);
    Fixture::settle();
    EXPECT_EQ(view->route(), "shop · GET /orders");
    EXPECT_EQ(page.tiles()[0]->value(), "2");
    EXPECT_EQ(page.chart()->bars().size(), 2u);
    EXPECT_EQ(page.routeRows()->count(), 2u);

    // Its traces leave: the empty state, with the route still chosen.
    f.setTraces(runs({300}, "POST /checkout", 3));
    Fixture::settle();
    EXPECT_TRUE(page.emptyState()->isVisible());
    EXPECT_EQ(page.emptyState()->title(), "No complete requests");
    EXPECT_EQ(page.emptyState()->message(), "Percentiles exclude incomplete traces and standalone jobs.");
    EXPECT_FALSE(page.chart()->isVisible());
    EXPECT_EQ(picker->currentText(), "shop · GET /orders");

    picker->setCurrentIndex(0);
    emit picker->activated(0);
    Fixture::settle();
    EXPECT_FALSE(view->route());
    EXPECT_FALSE(page.emptyState()->isVisible());
    EXPECT_EQ(page.tiles()[0]->value(), "1");
}

TEST(OverviewPage, WithoutCompleteRequestsShowsTheEmptyStateAndTheTableHeader) {
    Fixture f;
    f.setTraces(
        {{job(1).trace(2).name("App\\Jobs\\Ship").at(0, 800), cache(2).trace(2).under(1).name("Hit").at(1, 5)}});
    const auto view = f.frame(Page::overview);
    OverviewPage& page = overviewOf(*view);
    EXPECT_TRUE(page.emptyState()->isVisible());
    EXPECT_EQ(page.emptyState()->symbolName(), "chart.xyaxis.line");
    EXPECT_EQ(page.routePicker()->count(), 1);
    EXPECT_TRUE(page.tableHeader()->isVisible());
    EXPECT_EQ(page.tableHeader()->titles(), (QStringList{"Requests", "Errors", "P95", "Slowest"}));
    EXPECT_EQ(page.routeRows()->count(), 0u);
    EXPECT_TRUE(page.cacheLine()->isVisible());
    EXPECT_EQ(page.cacheLine()->text(), "Cache hit rate · 100% of 1 lookups");
}

TEST(OverviewPage, NewTrafficShowsUpAfterCapture) {
    Fixture f;
    f.setTraces(runs({10}));
    const auto view = f.frame(Page::overview);
    OverviewPage& page = overviewOf(*view);
    EXPECT_EQ(page.tiles()[0]->value(), "1");
    f.setTraces(runs({10, 20, 30}));
    Fixture::settle();
    EXPECT_EQ(page.tiles()[0]->value(), "3");
    EXPECT_EQ(page.legend()->text(), "Last 3 requests · milliseconds · oldest first");
    f.session->setBudget(800);
    Fixture::settle();
    EXPECT_EQ(page.budgetLine()->text(), "Default budget   800 ms");
}

TEST(OverviewPage, KeepsWhatItBuiltUntilTheTracesItShowsMayHaveChanged) {
    Fixture f;
    f.setTraces(runs({10, 20}));
    const auto view = f.frame(Page::overview);
    OverviewPage& page = overviewOf(*view);
    EXPECT_EQ(page.tiles()[0]->value(), "2");
    const OverviewData::Route* built = page.data().routes.data();

    // Changes that leave the traces as they were: the page keeps its data.
    f.session->setSelection(testing_support::traceId(1));
    f.session->setCopied(true);
    f.session->setSelectedIssuesOnly(true);
    Fixture::settle();
    EXPECT_EQ(page.data().routes.data(), built);

    // Every way the shown traces change is seen.
    f.session->setImported(f.session->live().traces()[0]);
    Fixture::settle();
    EXPECT_EQ(page.tiles()[0]->value(), "1");
    f.session->setImported(std::nullopt);
    Fixture::settle();
    EXPECT_EQ(page.tiles()[0]->value(), "2");
    f.session->setGroups({TraceCore::ProjectGroup(TraceCore::Uuid::random(), "Elsewhere", {"elsewhere"})});
    f.session->setGroupID(f.session->groups()[0].id);
    Fixture::settle();
    EXPECT_TRUE(page.emptyState()->isVisibleTo(view.get()));
    f.session->setGroupID(std::nullopt);
    Fixture::settle();
    EXPECT_EQ(page.tiles()[0]->value(), "2");
    f.session->capture(runs({30}, "GET /orders", 3)[0], std::nullopt, Recency::older);
    Fixture::settle();
    EXPECT_EQ(page.tiles()[0]->value(), "3");
}

TEST(OverviewPage, SampleTracesInBothSchemes) {
    Fixture f;
    f.session->toggleExamples();
    ASSERT_FALSE(f.session->traces().empty());
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        const auto view = f.frame(Page::overview, {1200, 900});
        OverviewPage& page = overviewOf(*view);
        EXPECT_FALSE(page.emptyState()->isVisible());
        EXPECT_GT(page.routeRows()->count(), 0u);
        shoot(*view, dark ? "analysis-overview-dark" : "analysis-overview-light");
    }
    Appearance::shared().force(std::nullopt);
}

TEST(OverviewPage, AWheelOverTheUnfocusedRoutePickerIsLeftToThePage) {
    Fixture f;
    auto batches = runs({10, 20}, "GET /orders", 1);
    for (auto& batch : runs({300}, "POST /checkout", 3)) batches.push_back(batch);
    f.setTraces(batches);
    const auto view = f.frame(Page::overview, {900, 300});
    QComboBox* picker = overviewOf(*view).routePicker();
    const QPoint centre = picker->rect().center();
    QWheelEvent wheel(centre, picker->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(picker, &wheel);
    EXPECT_EQ(picker->currentIndex(), 0);
    // Not taken, so the application hands it on to the scroll area.
    EXPECT_FALSE(wheel.isAccepted());
}

TEST(OverviewPage, RouteRowCellsAndCutKeysCarryTheirWholeText) {
    Fixture f;
    const std::string longName = "GET /api/" + std::string(120, 'v');
    f.setTraces(runs({1234.5}, longName));
    const auto view = f.frame(Page::overview);
    RowList* rows = overviewOf(*view).routeRows();
    ASSERT_EQ(rows->count(), 1u);
    ASSERT_TRUE(rows->uniformHeight(700).has_value());
    const QRectF rect(0, 0, 700, *rows->uniformHeight(700));
    const auto boxes = Cell::boxes(RowStyle::content(rect), 4);
    EXPECT_TRUE(rows->tooltip(0, rect, boxes[3].center()).contains("1.23 s"));
    EXPECT_TRUE(rows->tooltip(0, rect, QPointF(30, rect.center().y())).contains(QString::fromStdString(longName)));
}
