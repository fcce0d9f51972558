/*
 * Drives the map page inside an AnalysisView: traces go into the fixture's session, the page turns
 * their outgoing calls into links, and the chosen link fills the title and the call table beneath.
 * Clicks are real mouse events sent to the page area's viewport at a row's rectangle, and
 * Fixture::settle runs between a change and the checks that depend on it. The tests follow the
 * chosen link through new and vanishing traffic, and a clicked call into the session's selection.
 * The last ones cover name shortening, painting of long lists and both colour schemes.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "AnalysisSupport.hpp"
#include "tests/Tallowick/model/PageFixtures.hpp"
#include "analysis/MapPage.hpp"
#include "analysis/OperationsPage.hpp"
#include "analysis/PageArea.hpp"
#include "analysis/RowStyle.hpp"
#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/PlainText.hpp"

using namespace analysis_testing;

namespace {

// The cast to a reference throws std::bad_cast if the view shows another page, so a test stops
// there and does not read the wrong widget.
MapPage& mapOf(AnalysisView& view) { return dynamic_cast<MapPage&>(*view.content()); }

// A fatal assertion leaves just this helper, not the test that called it, which is why callers
// wrap it in ASSERT_NO_FATAL_FAILURE.
void clickRow(AnalysisView& view, RowList* rows, std::size_t row) {
    const auto rect = view.area()->rowRect(rows, row);
    ASSERT_TRUE(rect);
    QTest::mouseClick(view.area()->viewport(), Qt::LeftButton, {}, rect->center().toPoint());
    Fixture::settle();
}

}  // namespace

TEST(MapPage, WithoutCallsOnlyTheEmptyState) {
    Fixture f;
    // A trace whose sole child is a query yields no link, yet it still counts in the line "1
    // trace".
    f.setTraces({requestTrace(1, 1e6, 1e6, {sql(2).at(10, 10)})});
    const auto view = f.frame(Page::map);
    MapPage& page = mapOf(*view);
    EXPECT_TRUE(page.emptyState()->isVisible());
    EXPECT_EQ(page.emptyState()->title(), "No service connections");
    EXPECT_EQ(page.emptyState()->message(), "Make a request through Laravel’s HTTP client.");
    EXPECT_EQ(page.emptyState()->symbolName(), "point.3.connected.trianglepath.dotted");
    EXPECT_EQ(page.linkRows()->count(), 0u);
    EXPECT_FALSE(page.title()->isVisible());
    EXPECT_FALSE(page.calls().header()->isVisible());
    // The table has an empty state of its own, which must stay hidden so that two messages do not
    // appear together.
    EXPECT_FALSE(page.calls().emptyState()->isVisible());
    EXPECT_EQ(page.calls().rows()->count(), 0u);
    EXPECT_EQ(view->countLine()->text(), "1 trace");
}

TEST(MapPage, ChoosingALinkListsItsCallsLongestFirst) {
    Fixture f;
    // Calls that name an answering app are grouped under that app, so inventory's two different
    // URLs form one link; the maps calls name none and are grouped by URL.
    f.setTraces({
        requestTrace(1, 1e6, 1e6, join({call(2, "GET https://inventory.test/a", 300000, "inventory"),
                                        call(4, "GET https://maps.example/x", 1000)})),
        requestTrace(2, 2e6, 1e6, join({call(2, "GET https://inventory.test/b", 100000, "inventory"),
                                        call(4, "GET https://maps.example/x", 5000, {}, 500),
                                        call(6, "GET https://maps.example/x", 5000)})),
    });
    const auto view = f.frame(Page::map);
    MapPage& page = mapOf(*view);
    ASSERT_EQ(page.linkRows()->count(), 2u);
    // On entering, the link with the largest median is chosen and its calls listed.
    EXPECT_EQ(page.chosen(), 0u);
    const auto& links = page.links();
    EXPECT_EQ(links[0].id(), "shop → inventory");
    EXPECT_EQ(page.title()->text(), "shop → inventory");
    EXPECT_TRUE(links[0].tone() == Tone::sea);
    EXPECT_TRUE(links[1].tone() == Tone::failure);
    // The two calls took 300 ms and 100 ms, and the median shown is the lower one, not the 200 ms
    // mean. The maps link has 1, 5 and 5 ms, so its P95 is 5.0 ms, and its one call with status
    // 500 turns the link to the failure tone.
    EXPECT_EQ(links[0].callsLine(), "2 calls   ·   100 ms median");
    EXPECT_EQ(links[1].errorsLine(), "1 error   ·   5.0 ms P95");
    // The boxes carry their whole names as help texts.
    const QRectF row = *view->area()->rowRect(page.linkRows(), 0);
    // Layout and tooltip take the same rectangle, so the row is moved to the origin and the
    // centres of the laid-out boxes can be passed straight back as pointer positions.
    const QRectF local(QPointF(0, 0), row.size());
    const auto parts = LinkRows::layout(local);
    EXPECT_EQ(page.linkRows()->tooltip(0, local, parts.from.center()), PlainText::tooltip("shop"));
    EXPECT_EQ(page.linkRows()->tooltip(0, local, parts.to.center()), PlainText::tooltip("inventory"));
    EXPECT_DOUBLE_EQ(parts.from.width(), 195);
    EXPECT_DOUBLE_EQ(parts.to.height(), 50);
    EXPECT_DOUBLE_EQ(parts.to.right(), local.right() - 12);

    OperationTable& calls = page.calls();
    EXPECT_EQ(calls.header()->titles(), (QStringList{"Status", "App", "Duration"}));
    ASSERT_EQ(calls.records().size(), 2u);
    EXPECT_EQ(calls.records()[0].trace, traceId(1).str());
    EXPECT_DOUBLE_EQ(calls.records()[0].span().duration, 300000);

    ASSERT_NO_FATAL_FAILURE(clickRow(*view, page.linkRows(), 1));
    EXPECT_EQ(view->edge(), "shop → https://maps.example/x");
    EXPECT_EQ(page.chosen(), 1u);
    EXPECT_EQ(page.title()->text(), "shop → https://maps.example/x");
    // Longest first; equal durations keep call order (trace 2 is the newer, then its
    // earlier call).
    std::vector<std::string> order;
    // Each record shrinks to the last character of its trace id and the last of its span id, so
    // "24" is span 4 of trace 2. The 5 ms calls "24" and "26" come before the 1 ms call "14".
    for (const Record& record : calls.records())
        order.push_back(std::string(record.trace.substr(31)) + std::string(record.step->id().substr(15)));
    EXPECT_EQ(order, (std::vector<std::string>{"24", "26", "14"}));
    EXPECT_DOUBLE_EQ(calls.layout(0, {0, 0, 1000, 60}).bar.width(), 126);

    // A click on a call opens it in its trace.
    ASSERT_NO_FATAL_FAILURE(clickRow(*view, calls.rows(), 2));
    // Row 2 is the call "14" from the order above, hence trace 1 and span 4.
    EXPECT_EQ(f.session->selection(), traceId(1).str());
    EXPECT_EQ(f.session->targetSpan(), spanId(4).str());
    EXPECT_EQ(f.session->page(), Page::traces);
}

TEST(MapPage, TheChosenLinkSurvivesTrafficUntilItIsGone) {
    Fixture f;
    auto slow = requestTrace(1, 1e6, 1e6, call(2, "GET https://slow.test/", 900000));
    auto fast = requestTrace(2, 2e6, 1e6, call(2, "GET https://fast.test/", 1000));
    f.setTraces({slow, fast});
    const auto view = f.frame(Page::map);
    MapPage& page = mapOf(*view);
    // The slow link, at 900 ms, holds row 0, so row 1 is the fast one; picking it moves the choice
    // away from the default.
    ASSERT_NO_FATAL_FAILURE(clickRow(*view, page.linkRows(), 1));
    ASSERT_TRUE(page.chosen().has_value());
    ASSERT_EQ(page.links()[*page.chosen()].id(), "shop → https://fast.test/");

    // New traffic with an even slower link: the choice follows its id, not its place.
    f.setTraces({slow, fast, requestTrace(3, 3e6, 2e6, call(2, "GET https://slower.test/", 1500000))});
    Fixture::settle();
    ASSERT_EQ(page.linkRows()->count(), 3u);
    // The order is now 1500 ms, 900 ms, 1 ms, which pushes the chosen link from place 1 to place
    // 2. A choice stored as an index would have jumped to slow.test.
    EXPECT_EQ(page.chosen(), 2u);
    EXPECT_EQ(page.title()->text(), "shop → https://fast.test/");

    // The link is gone: back to the first.
    f.setTraces({slow});
    Fixture::settle();
    ASSERT_EQ(page.linkRows()->count(), 1u);
    EXPECT_EQ(page.chosen(), 0u);
    EXPECT_EQ(page.title()->text(), "shop → https://slow.test/");
}

TEST(MapPage, TheCallListIgnoresTheOperationPagesOrder) {
    Fixture f;
    f.setTraces({requestTrace(1, 1e6, 1e6, join({call(2, "GET https://a.test/", 100), call(4, "GET https://a.test/", 900)}))});
    const auto view = f.frame(Page::map);
    view->setOrder(Order::latest);
    // The text matches neither call, so a list that obeyed the search would be empty here.
    view->setSearch("nothing matches this");
    Fixture::settle();
    const auto& calls = mapOf(*view).calls().records();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_DOUBLE_EQ(calls[0].span().duration, 900);
}

TEST(MapPage, NodesCutLongNamesInTheMiddle) {
    EXPECT_EQ(Node::shown(QString{}), "");
    EXPECT_EQ(Node::shown("inventory"), "inventory");
    // Long enough to be cut, with markup at its end to show that the name is handled as plain
    // characters.
    const QString name = "https://" + QString(80, 'a') + ".example/<b>end</b>";
    EXPECT_TRUE(Node::shown(name).contains(QChar(0x2026)));
    EXPECT_TRUE(Node::shown(name).startsWith("https://"));
    EXPECT_TRUE(Node::shown(name).endsWith(">"));

    // A link to the empty target has no help text on its right-hand box.
    Fixture f;
    // "PING" holds no URL and so gives an empty target. At 100 µs against 50 µs it ranks first,
    // which makes it row 0 and the long name row 1.
    f.setTraces({requestTrace(1, 1e6, 1e6, call(2, "PING", 100)),
                 requestTrace(2, 2e6, 1e6, call(2, "GET " + name.toStdString(), 50))});
    const auto view = f.frame(Page::map);
    MapPage& page = mapOf(*view);
    ASSERT_EQ(page.linkRows()->count(), 2u);
    const QRectF local(QPointF(0, 0), view->area()->rowRect(page.linkRows(), 0)->size());
    const auto parts = LinkRows::layout(local);
    EXPECT_EQ(page.linkRows()->tooltip(0, local, parts.to.center()), "");
    EXPECT_EQ(page.title()->text(), "shop → ");
    // The box draws a shortened name, but its help text must still hold the full one.
    EXPECT_EQ(page.linkRows()->tooltip(1, local, parts.to.center()), PlainText::tooltip(name));
}

TEST(MapPage, ManyLinksPaintOnlyRowsInView) {
    Fixture f;
    std::vector<Span> calls;
    for (std::uint64_t c = 0; c < 400; ++c) {
        // The query string is part of the target, so 400 different sku values make 400 links.
        auto one = call(2 + c, "GET https://api.test/items?sku=" + std::to_string(c), 100 + double(c));
        calls.insert(calls.end(), one.begin(), one.end());
    }
    f.setTraces({requestTrace(1, 1e6, 1e6, calls)});
    const auto view = f.frame(Page::map, {1100, 700});
    MapPage& page = mapOf(*view);
    ASSERT_EQ(page.linkRows()->count(), 400u);
    // repaint draws at once, where update would merely schedule it, so the row count read next
    // belongs to this paint.
    view->area()->viewport()->repaint();
    EXPECT_GT(view->area()->paintedRows(), 0u);
    EXPECT_LT(view->area()->paintedRows(), 15u);
}

TEST(MapPage, SampleTracesInBothSchemes) {
    Fixture f;
    f.session->toggleExamples();
    for (bool dark : {false, true}) {
        // The scheme is forced before the view is built, and the setting is shared by the whole
        // process, so it has to be released after the loop or later tests would inherit it.
        Appearance::shared().force(dark);
        const auto view = f.frame(Page::map, {1200, 900});
        EXPECT_FALSE(mapOf(*view).links().empty());
        shoot(*view, dark ? "analysis-map-dark" : "analysis-map-light");
    }
    Appearance::shared().force(std::nullopt);
}
