/*
 * Checks how findings become the issues list, first as plain data and then in the page that
 * displays it. IssuesData::of combines the session's findings and traces with an optional selected
 * trace, a flag limiting the list to that trace, and a search text. The page tests change the same
 * inputs through the session and the widgets, and call settle() so the page has caught up before
 * it is read. The traffic() history serves most of these tests and yields three issues on traces 6
 * and 7.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "AnalysisSupport.hpp"
#include "analysis/IssuesPage.hpp"
#include "analysis/PageArea.hpp"
#include "look/Appearance.hpp"

using namespace analysis_testing;

namespace {

// Five usual runs of GET /orders and a sixth, slower one (trace 6) that is also over its
// own 200 ms budget; then trace 7 of another route whose outgoing call failed.
std::vector<std::vector<Span>> traffic() {
    std::vector<std::vector<Span>> batches;
    for (std::uint64_t n = 1; n <= 5; ++n) batches.push_back(requestTrace(n, 1e6 * double(n), 100000));
    // At 300 ms against the usual 100 ms this run is a regression, and it also exceeds its own
    // limit of 200. One trace thus yields two findings of different origin, which the ordering
    // test needs.
    auto slow = requestTrace(6, 6e6, 300000);
    slow[0].editExtra().limits = SpanMap<double>{{"requestMs", 200}};
    batches.push_back(slow);
    batches.push_back(requestTrace(7, 7e6, 50000, {http(2).status(503).at(10, 2000)}, "POST /checkout"));
    return batches;
}

std::vector<std::string> titles(const IssuesData& data) {
    std::vector<std::string> result;
    // Adds the trace to the title so that equal titles on different traces can be told apart. The
    // id is 32 characters long, so dropping 30 leaves its last two: trace 6 gives "06".
    for (const auto& issue : data.issues) result.push_back(issue.finding.title + " @" + issue.finding.trace.substr(30));
    return result;
}

// Casting to a reference throws if the view shows another page, so a test stops there and never
// works with a wrong object.
IssuesPage& issuesOf(AnalysisView& view) { return dynamic_cast<IssuesPage&>(*view.content()); }

}  // namespace

TEST(IssuesData, RegressionsFirstThenEachTracesOwnInTraceOrder) {
    Fixture f;
    f.setTraces(traffic());
    const auto data = IssuesData::of(f.session->findings(), f.session->traces(), std::nullopt, false, {});
    // The regression leads although it belongs to trace 6. The other two follow the order of the
    // session's traces, where 7 comes before 6.
    EXPECT_EQ(titles(data), (std::vector<std::string>{"Slower than usual @06", "HTTP 503 @07", "Duration over budget @06"}));
    EXPECT_EQ(data.issues[1].route, "shop · POST /checkout");
    EXPECT_EQ(data.issues[0].route, "shop · GET /orders");
    EXPECT_TRUE(data.issues[1].finding.error);
}

TEST(IssuesData, SelectedTraceOnlyKeepsItsRegressionsAndItsOwn) {
    Fixture f;
    f.setTraces(traffic());
    f.session->setSelection(traceId(6).str());
    // Trace 6 owns both a regression and a budget finding, so this shows that the limit applies to
    // the two kinds alike. The failure on trace 7 drops out.
    const auto data = IssuesData::of(f.session->findings(), f.session->traces(), f.session->selected(), true, {});
    EXPECT_EQ(titles(data), (std::vector<std::string>{"Slower than usual @06", "Duration over budget @06"}));
    // Without a selected trace nothing passes.
    EXPECT_TRUE(IssuesData::of(f.session->findings(), f.session->traces(), std::nullopt, true, {}).issues.empty());
}

TEST(IssuesData, SearchCoversTitleAndDetailJoined) {
    Fixture f;
    f.setTraces(traffic());
    const auto findings = f.session->findings();
    // Varies only the text, with no limit to a selected trace, so a missing title can only be due
    // to the search.
    const auto search = [&](const QString& text) {
        return titles(IssuesData::of(findings, f.session->traces(), std::nullopt, false, text));
    };
    EXPECT_EQ(search("HTTP 503"), (std::vector<std::string>{"HTTP 503 @07"}));
    EXPECT_EQ(search("http 503"), (std::vector<std::string>{"HTTP 503 @07"}));
    // The end of the title runs straight into the detail.
    EXPECT_EQ(search("503shop"), (std::vector<std::string>{"HTTP 503 @07"}));
    // With no separator between title and detail, a space at the seam finds nothing.
    EXPECT_EQ(search("503 shop"), (std::vector<std::string>{}));
    EXPECT_EQ(search("api.test"), (std::vector<std::string>{"HTTP 503 @07"}));
}

TEST(IssuesPage, FollowsTheCheckboxTheSelectionAndTheFilter) {
    Fixture f;
    f.setTraces(traffic());
    f.session->setSelection(traceId(7).str());
    const auto view = f.frame(Page::issues);
    IssuesPage& page = issuesOf(*view);
    EXPECT_EQ(page.rows()->count(), 3u);
    EXPECT_FALSE(page.emptyState()->isVisible());

    // From here the list is limited to trace 7, which has a single issue. The page is updated
    // through events, hence the settling after each change.
    view->selectedBox()->click();
    Fixture::settle();
    EXPECT_EQ(titles(page.data()), (std::vector<std::string>{"HTTP 503 @07"}));

    // The request list's own search hides every trace: no selected trace, nothing shown.
    f.session->setSearch("no such request");
    Fixture::settle();
    EXPECT_EQ(page.rows()->count(), 0u);
    EXPECT_TRUE(page.emptyState()->isVisible());
    EXPECT_EQ(page.emptyState()->title(), "No matching issues");
    EXPECT_EQ(page.emptyState()->message(), "No captured operations meet these criteria.");
    EXPECT_EQ(page.emptyState()->symbolName(), "exclamationmark.triangle");

    // Both limits are lifted before the page's own filter is tried, so the one remaining row is
    // the filter's doing. The capitals show that it ignores case.
    f.session->setSearch({});
    f.session->setSelectedIssuesOnly(false);
    QTest::keyClicks(view->filterField()->edit(), "SLOWER");
    Fixture::settle();
    EXPECT_EQ(titles(page.data()), (std::vector<std::string>{"Slower than usual @06"}));
}

TEST(IssuesPage, AClickOpensTheFindingsSpan) {
    Fixture f;
    f.setTraces(traffic());
    f.session->setSelection(traceId(7).str());
    f.session->setSelectedIssuesOnly(true);
    const auto view = f.frame(Page::issues);
    IssuesPage& page = issuesOf(*view);
    // Trace 7 has exactly one issue, so row 0 is certain to be its failed call, span 2.
    ASSERT_EQ(page.rows()->count(), 1u);
    const auto rect = view->area()->rowRect(page.rows(), 0);
    ASSERT_TRUE(rect);
    // The row is drawn by the page area and is no widget of its own, so the click is sent to the
    // viewport at the row's position.
    QTest::mouseClick(view->area()->viewport(), Qt::LeftButton, {}, rect->center().toPoint());
    EXPECT_EQ(f.session->selection(), traceId(7).str());
    EXPECT_EQ(f.session->targetSpan(), spanId(2).str());
    EXPECT_EQ(f.session->page(), Page::traces);
    // Opening an issue also switches off the limit that was set above.
    EXPECT_FALSE(f.session->selectedIssuesOnly());
}

TEST(IssuesPage, RowsGrowForATwoLineDetailAndPaintOnlyInView) {
    Fixture f;
    std::vector<std::vector<Span>> batches;
    // 100 traces with 20 failing calls each: 2000 failures and more.
    for (std::uint64_t n = 1; n <= 100; ++n) {
        std::vector<Span> calls;
        for (std::uint64_t c = 0; c < 20; ++c)
            calls.push_back(http(2 + c).status(500).name("GET https://inventory.test/api/v2/warehouses/" + std::string(60, 'x')).at(double(c) * 10, 5));
        // The 20 calls start 10 apart and last 5, so they end by 195, well within the request's
        // 50000. Their long names are what makes the details wrap in a narrow window.
        batches.push_back(requestTrace(n, 1e6 * double(n), 50000, calls, "GET /stock"));
    }
    f.setTraces(batches);
    const auto view = f.frame(Page::issues, {900, 700});
    IssuesPage& page = issuesOf(*view);
    ASSERT_GE(page.rows()->count(), 2000u);
    PageArea* area = view->area();
    // An immediate repaint, so the painted row count read next belongs to this state and not to an
    // earlier one.
    area->viewport()->repaint();
    EXPECT_LT(area->paintedRows(), 20u);
    // A detail too long for one line takes two.
    ASSERT_TRUE(area->rowRect(page.rows(), 0).has_value());
    const double tall = area->rowRect(page.rows(), 0)->height();
    // At 3000 wide the same detail fits on one line, so the row must become lower than it was at
    // 900.
    view->resize(3000, 700);
    Fixture::settle();
    ASSERT_TRUE(area->rowRect(page.rows(), 0).has_value());
    const double wide = area->rowRect(page.rows(), 0)->height();
    EXPECT_GT(tall, wide);
    // Far down, a few rows again.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 2);
    area->viewport()->repaint();
    EXPECT_LT(area->paintedRows(), 20u);
}

TEST(IssuesPage, SampleTracesInBothSchemes) {
    Fixture f;
    f.session->toggleExamples();
    ASSERT_FALSE(f.session->findings().empty());
    // The view is created after the scheme is forced and is rebuilt for each one. The scheme is
    // shared, so it is released after the loop.
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        const auto view = f.frame(Page::issues, {1200, 900});
        EXPECT_GT(issuesOf(*view).rows()->count(), 0u);
        shoot(*view, dark ? "analysis-issues-dark" : "analysis-issues-light");
    }
    Appearance::shared().force(std::nullopt);
}
