/*
 * Checks the tables of queries, HTTP calls and jobs on two levels. The Operations tests call the
 * functions that choose columns, cell texts, inks, captions and bar widths directly on records
 * built from fixture traces. The OperationsPage tests put the same data behind a real view, then
 * sort, filter, click and scroll it and read the resulting table, empty state or session
 * selection. Times are in microseconds throughout, and Fixture::settle runs after a sort or filter
 * change before the table is read.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <QComboBox>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "AnalysisSupport.hpp"
#include "tests/Tallowick/model/PageFixtures.hpp"
#include "analysis/OperationsPage.hpp"
#include "analysis/PageArea.hpp"
#include "analysis/RowStyle.hpp"
#include "analysis/TextLine.hpp"
#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/PlainText.hpp"

using namespace analysis_testing;

namespace {

// A sender's text as the rows compose it: isolated, so that it cannot reorder the rest.
QString iso(const char* text) { return QChar(0x2068) + QString::fromUtf8(text) + QChar(0x2069); }

}  // namespace

namespace {

// The queries, HTTP and queues pages share this type and differ in their kind, so one cast serves
// the three; on a page of another type it throws std::bad_cast.
OperationsPage& operationsOf(AnalysisView& view) { return dynamic_cast<OperationsPage&>(*view.content()); }

}  // namespace

TEST(Operations, ColumnsOfEachKind) {
    EXPECT_EQ(Operations::columns(Kind::sql), (QStringList{"Connection", "App", "Duration"}));
    EXPECT_EQ(Operations::columns(Kind::http), (QStringList{"Status", "App", "Duration"}));
    EXPECT_EQ(Operations::columns(Kind::job), (QStringList{"Attempt", "Since dispatch", "Duration"}));
    // Every column title fits its 98-point cell whole.
    const QFontMetricsF metrics(Cell::font());
    for (Kind kind : {Kind::sql, Kind::http, Kind::job})
        for (const QString& title : Operations::columns(kind))
            EXPECT_LE(metrics.horizontalAdvance(title), Cell::columnWidth) << title.toStdString();
}

TEST(Operations, CellsOfEachKind) {
    Fixture f;
    // Turns a builder into a finished span and edits the copy, so fields can be set in the middle
    // of the list below. The callable varies per span, hence the auto parameter.
    const auto set = [](SpanBuilder builder, auto change) {
        Span span = builder;
        change(span);
        return span;
    };
    // One trace holds every case, and the span ids 2 to 10 are the keys by which the checks below
    // look them up. Starts lie 1 µs apart; the first span lasts 1500 µs and the rest 10 µs.
    f.setTraces({requestTrace(
        1, 1e6, 100000,
        {
            set(sql(2).at(0, 1500), [](Span&) {}),
            set(sql(3).at(1, 10), [](Span& s) { s.connection = "pgsql"; }),
            set(http(4).at(2, 10), [](Span&) {}),
            set(http(5).at(3, 10), [](Span& s) { s.status = 0; }),
            set(http(6).at(4, 10), [](Span& s) { s.status = 503; }),
            set(http(7).at(5, 10), [](Span& s) { s.status = 201; }),
            set(job(8).at(6, 10), [](Span&) {}),
            set(job(9).at(7, 10), [](Span& s) {
                s.editExtra().attempt = 3;
                s.editExtra().wait = 1500;
            }),
            set(job(10).at(8, 10), [](Span& s) {
                // An attempt number together with an error status shows which of the two wins the
                // first cell.
                s.editExtra().attempt = 3;
                s.status = 500;
            }),
        })});
    const Records records(f.session->traces());
    // Joins each cell's text and the name of its ink into one string such as "503/body", so that a
    // whole row is compared, and printed on failure, in one go.
    const auto cells = [&](std::uint64_t span) {
        const Record& record = find(records, 1, span);
        std::vector<QString> result;
        for (const auto& cell : Operations::cells(record, record.span().kind)) {
            // Inks are compared in this order, and one outside the four named colours comes out as
            // "other", which no expected row contains.
            const QString ink = cell.ink == Color::failure ? "failure"
                                : cell.ink == Color::bodyInk ? "body"
                                : cell.ink == Color::honey   ? "honey"
                                : cell.ink == Color::plum    ? "plum"
                                                             : "other";
            result.push_back(cell.text + "/" + ink);
        }
        return result;
    };
    using V = std::vector<QString>;
    // A query without a connection shows a dash, and 1500 µs is written as 1.5 ms.
    EXPECT_EQ(cells(2), (V{"—/body", "shop/body", "1.5 ms/honey"}));
    EXPECT_EQ(cells(3), (V{"pgsql/body", "shop/body", "10 µs/honey"}));
    // An HTTP call with no status is not a failure: it shows a dash and keeps its normal ink.
    // Status 0 in the next row does count as one and reads "Failed".
    EXPECT_EQ(cells(4), (V{"—/body", "shop/body", "10 µs/plum"}));
    EXPECT_EQ(cells(5), (V{"Failed/body", "shop/body", "10 µs/failure"}));
    // The status itself stays in body ink; the icon, bar and duration turn to failure.
    EXPECT_EQ(cells(6), (V{"503/body", "shop/body", "10 µs/failure"}));
    EXPECT_EQ(cells(7), (V{"201/body", "shop/body", "10 µs/plum"}));
    // A job with no attempt set counts as its first, while a missing wait stays a dash and is not
    // shown as zero.
    EXPECT_EQ(cells(8), (V{"#1/body", "—/body", "10 µs/plum"}));
    EXPECT_EQ(cells(9), (V{"#3/body", "1.5 ms/body", "10 µs/plum"}));
    // The failure replaces attempt 3 in the first cell. Unlike the HTTP rows, that cell also takes
    // the failure ink.
    EXPECT_EQ(cells(10), (V{"Failed/failure", "—/body", "10 µs/failure"}));
}

TEST(Operations, TextsNameTheDestinationAndTheQueue) {
    Fixture f;
    Span work = with(job(4).name("App\\Jobs\\Mail").at(40, 10), [](Span& s) { s.editExtra().queue = "emails"; });
    // The billing request lies under the HTTP call, and its app supplies the name after the arrow.
    // The job has no such child, so its text has no arrow and its queue goes into the context
    // line.
    f.setTraces({requestTrace(1, 1e6, 100000,
                              {http(2).name("POST https://billing.test/pay").at(10, 100),
                               request(3).under(2).app("billing").name("POST /pay").at(20, 50), work})});
    const Records records(f.session->traces());
    // Each name is isolated by itself, with the arrow outside, so a right-to-left name cannot swap
    // the two sides.
    EXPECT_EQ(Operations::operation(find(records, 1, 2)), iso("POST https://billing.test/pay") + " → " + iso("billing"));
    EXPECT_EQ(Operations::context(find(records, 1, 2)), iso("shop · GET /orders"));
    EXPECT_EQ(Operations::operation(find(records, 1, 4)), iso("App\\Jobs\\Mail"));
    EXPECT_EQ(Operations::context(find(records, 1, 4)), iso("shop · GET /orders") + " · " + iso("emails"));
}

TEST(Operations, BarScale) {
    // No records still give a scale of 1, never 0, which keeps the scale usable as a divisor.
    EXPECT_DOUBLE_EQ(Operations::longest({}), 1);
    const struct {
        // The expected width is 126 × duration / longest, with the scale raised to at least 1 and
        // the result to at least 2. So 2500 of 5000 gives 63, and 0.5 of 0.5 also gives 63 because
        // it is measured against 1.
        double duration, longest, width;
    } cases[] = {
        {5000, 5000, 126},  // a single record fills the track
        {2500, 5000, 63},
        {0, 5000, 2},       // never thinner than 2 pt
        {1, 1e9, 2},
        {0.5, 1, 63},       // every duration at most 1 µs: the scale is 1 µs
        {0.5, 0.5, 63},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Operations::barWidth(c.duration, c.longest), c.width) << c.duration << " of " << c.longest;

    Fixture f;
    f.setTraces({requestTrace(1, 1e6, 100000, {sql(2).at(10, 0.5), sql(3).at(20, 0.25)})});
    const Records records(f.session->traces());
    const auto shown = Operations::select(records, Kind::sql, {}, Order::slowest);
    // The longest of the two queries lasts 0.5 µs, yet the scale returned is 1.
    EXPECT_DOUBLE_EQ(Operations::longest(shown), 1);
}

TEST(OperationsPage, FilterSortAndEmptyState) {
    Fixture f;
    f.setTraces(queries());
    const auto view = f.frame(Page::queries);
    OperationsPage& page = operationsOf(*view);
    OperationTable& table = page.table();
    EXPECT_EQ(page.kind(), Kind::sql);
    // Labels read trace:span, here in the default order, slowest first.
    EXPECT_EQ(labels(table.records()), (std::vector<std::string>{"02:03", "02:02", "01:02", "01:03"}));
    EXPECT_TRUE(table.header()->isVisible());
    EXPECT_EQ(table.header()->titles(), (QStringList{"Connection", "App", "Duration"}));
    EXPECT_FALSE(table.emptyState()->isVisible());

    // Setting the index in code does not emit activated, which QComboBox keeps for a choice by the
    // user, so the signal is sent by hand.
    view->sortPicker()->setCurrentIndex(1);
    emit view->sortPicker()->activated(1);
    Fixture::settle();
    EXPECT_EQ(view->order(), Order::latest);
    // Just the two queries of trace 1 change places against the first order; they are the pair
    // that tells the two orders apart.
    EXPECT_EQ(labels(table.records()), (std::vector<std::string>{"02:03", "02:02", "01:03", "01:02"}));

    QTest::keyClicks(view->filterField()->edit(), "no such query");
    Fixture::settle();
    // The filter hides the header along with the rows, so the empty state does not sit under
    // column titles.
    EXPECT_EQ(table.rows()->count(), 0u);
    EXPECT_FALSE(table.header()->isVisible());
    EXPECT_TRUE(table.emptyState()->isVisible());
    EXPECT_EQ(table.emptyState()->title(), "No matching operations");
    EXPECT_EQ(table.emptyState()->message(), "Capture more requests or clear the filter.");
    EXPECT_EQ(table.emptyState()->symbolName(), "cylinder");

    view->filterField()->clearButton()->click();
    Fixture::settle();
    // Clearing through the field's own button must undo the filter in the table too, not merely
    // empty the text.
    EXPECT_EQ(table.rows()->count(), 4u);
}

TEST(OperationsPage, QueuesWithoutJobsAskForADispatch) {
    Fixture f;
    // These traces hold queries and HTTP calls but no job, so the table is empty for lack of data
    // and not because of a filter.
    f.setTraces(queries());
    const auto view = f.frame(Page::queues);
    OperationTable& table = operationsOf(*view).table();
    EXPECT_EQ(table.rows()->count(), 0u);
    EXPECT_FALSE(table.header()->isVisible());
    EXPECT_EQ(table.emptyState()->message(), "Dispatch a job with the provider enabled in both the app and worker.");
    EXPECT_EQ(table.emptyState()->symbolName(), "shippingbox");
}

TEST(OperationsPage, QueueFigures) {
    Fixture f;
    // A worker's job trace with its wait and attempt, and a job dispatched by a request.
    std::vector<Span> worker{with(job(1).trace(3).app("worker").name("App\\Jobs\\Invoice").at(5e6, 250000), [](Span& s) {
        s.editExtra().queue = "billing";
        s.editExtra().attempt = 2;
        s.editExtra().wait = 1200000;
    })};
    // The second job sits under a request, lasts 40 ms and fails; it has no wait, so its middle
    // cell is a dash.
    f.setTraces({requestTrace(1, 1e6, 100000, {job(2).name("App\\Jobs\\Mail").at(10, 40000).status(500)}), worker});
    const auto view = f.frame(Page::queues);
    OperationTable& table = operationsOf(*view).table();
    // Slowest first: 250 ms in trace 3, then 40 ms in trace 1.
    ASSERT_EQ(labels(table.records()), (std::vector<std::string>{"03:01", "01:02"}));
    EXPECT_EQ(table.header()->titles(), (QStringList{"Attempt", "Since dispatch", "Duration"}));
    const auto first = Operations::cells(table.records()[0], Kind::job);
    EXPECT_EQ(first[0].text, "#2");
    // The wait of 1,200,000 µs is shown in seconds.
    EXPECT_EQ(first[1].text, "1.20 s");
    EXPECT_EQ(first[2].text, "250 ms");
    EXPECT_EQ(Operations::context(table.records()[0]), iso("worker · App\\Jobs\\Invoice") + " · " + iso("billing"));
    const auto second = Operations::cells(table.records()[1], Kind::job);
    EXPECT_EQ(second[0].text, "Failed");
    EXPECT_TRUE(second[0].ink == Color::failure);
    EXPECT_EQ(second[1].text, "—");
    // Bars against the longest job.
    EXPECT_DOUBLE_EQ(table.layout(0, {0, 0, 1000, 60}).bar.width(), 126);
    // 126 × 40 / 250 comes to 20.16 points, well above the 2-point minimum, so the plain ratio
    // applies.
    EXPECT_DOUBLE_EQ(table.layout(1, {0, 0, 1000, 60}).bar.width(), 126 * 40000.0 / 250000.0);
}

TEST(OperationsPage, AClickOpensTheOperationInItsTrace) {
    Fixture f;
    f.setTraces(queries());
    const auto view = f.frame(Page::http);
    OperationTable& table = operationsOf(*view).table();
    ASSERT_EQ(labels(table.records()), (std::vector<std::string>{"01:04", "02:04"}));
    // Switched on beforehand so that the last check can show the click turning it off again.
    f.session->setSelectedIssuesOnly(true);
    const auto rect = view->area()->rowRect(table.rows(), 0);
    ASSERT_TRUE(rect);
    QTest::mouseClick(view->area()->viewport(), Qt::LeftButton, {}, rect->center().toPoint());
    EXPECT_EQ(f.session->selection(), traceId(1).str());
    EXPECT_EQ(f.session->targetSpan(), spanId(4).str());
    EXPECT_EQ(f.session->page(), Page::traces);
    EXPECT_FALSE(f.session->selectedIssuesOnly());
}

TEST(OperationsPage, LongTablesPaintOnlyRowsInView) {
    Fixture f;
    std::vector<std::vector<Span>> batches;
    // 50 traces of 100 queries make 5000 rows. Span ids start again at 2 in every trace, so a row
    // is identified by trace and span together.
    for (std::uint64_t n = 1; n <= 50; ++n) {
        std::vector<Span> below;
        for (std::uint64_t q = 0; q < 100; ++q) below.push_back(sql(2 + q).at(double(q) * 10, 5 + double(q)));
        batches.push_back(requestTrace(n, 1e6 * double(n), 50000, below));
    }
    f.setTraces(batches);
    const auto view = f.frame(Page::queries, {900, 700});
    OperationTable& table = operationsOf(*view).table();
    ASSERT_EQ(table.rows()->count(), 5000u);
    PageArea* area = view->area();
    // repaint draws immediately, so the count that follows belongs to this paint and not to an
    // earlier one.
    area->viewport()->repaint();
    EXPECT_GT(area->paintedRows(), 0u);
    EXPECT_LT(area->paintedRows(), 20u);
    // The far end is checked as well, since painting that ran from the first row down to the
    // visible ones would pass at the top and fail here.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    area->viewport()->repaint();
    EXPECT_GT(area->paintedRows(), 0u);
    EXPECT_LT(area->paintedRows(), 20u);
}

TEST(OperationsPage, CutTextsAndCellsCarryTheirWholeText) {
    Fixture f;
    // Too long for its column, and with markup in it, so the tooltip must carry the full name as
    // text and not as formatting.
    const std::string name = "select " + std::string(200, 'x') + " from <b>orders</b>";
    f.setTraces({requestTrace(1, 1e6, 100000, {sql(2).name(name).at(10, 500)})});
    const auto view = f.frame(Page::queries, {900, 500});
    OperationTable& table = operationsOf(*view).table();
    ASSERT_EQ(table.rows()->count(), 1u);
    // The table is laid out in a rectangle of its own, with the height the rows report for this
    // width, so the positions do not depend on the window.
    const QRectF rect(0, 0, 860, *table.rows()->uniformHeight(860));
    const auto parts = table.layout(0, rect);
    EXPECT_EQ(table.rows()->tooltip(0, rect, parts.operation.center()), PlainText::tooltip(senderText(name)));
    // A route that fits has no tooltip of its own; a cell always has one.
    EXPECT_EQ(table.rows()->tooltip(0, rect, parts.context.center()), QString());
    EXPECT_EQ(table.rows()->tooltip(0, rect, parts.cells[1].center()), PlainText::tooltip("shop"));
    // The parts stand in a row: icon, text, bar, then the three 98-pt cells at the end.
    EXPECT_LT(parts.icon.right(), parts.operation.left());
    EXPECT_LT(parts.operation.right(), parts.track.left());
    // The last cell ends at the row's padding, which anchors the cells to the right edge whatever
    // the length of the text.
    EXPECT_DOUBLE_EQ(parts.cells[2].right(), rect.right() - RowStyle::padding);
    EXPECT_DOUBLE_EQ(parts.cells[0].width(), 98);
}

TEST(OperationsPage, SampleTracesInBothSchemes) {
    Fixture f;
    f.session->toggleExamples();
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        // The sample traces must contain queries, HTTP calls and jobs alike, because a page
        // without rows fails here.
        for (Page page : {Page::queries, Page::http, Page::queues}) {
            const auto view = f.frame(page, {1200, 900});
            EXPECT_GT(operationsOf(*view).table().rows()->count(), 0u) << rawValue(page).toStdString();
            shoot(*view, "analysis-" + rawValue(page).toLower() + (dark ? "-dark" : "-light"));
        }
    }
    // The forced scheme is shared by the process and would carry over into later tests.
    Appearance::shared().force(std::nullopt);
}
