#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "ScreenSupport.hpp"
#include "TraceCore/CriticalPath.hpp"
#include "Traces.hpp"
#include "look/Appearance.hpp"
#include "trace/PathView.hpp"

using namespace WaterfallTesting;
using namespace ScreenTesting;
using TraceCore::CriticalPath;

namespace {

std::string id(std::uint64_t n) { return spanId(n).str(); }

struct Screen {
    explicit Screen(const Trace& trace, std::string selected = {}, QSize size = {1000, 600}) {
        view = std::make_unique<PathView>(trace, CriticalPath(trace), std::move(selected), &reader,
                                          [this](const std::string& span) { chosen.push_back(span); });
        view->resize(size);
        view->show();
        QCoreApplication::processEvents();
    }
    PathTable& table() const { return *view->table(); }
    ScrollReader reader;
    std::vector<std::string> chosen;
    std::unique_ptr<PathView> view;
};

// Root 0–1000 µs; two queries overlap (100–500 and 300–800); a job runs after the response.
Trace overlapping(bool incomplete = false) {
    auto root = request(1).at(0, 1000);
    if (incomplete) root.omitted(2);
    return built({root, sql(2).under(1).at(100, 400), sql(3).under(1).at(300, 500), job(4).under(1).at(1500, 100)});
}

}  // namespace

TEST(PathView, OverlappingChildren) {
    const Trace trace = overlapping();
    Screen screen(trace, id(3));
    const CriticalPath* path = screen.table().path();
    ASSERT_NE(path, nullptr);
    // The later-finishing query takes over from its start: root, 2 until 300, 3 until 800.
    ASSERT_EQ(path->entries().size(), 3U);
    EXPECT_EQ(screen.table().timeText(0), "300 µs");
    EXPECT_EQ(screen.table().shareText(0), "30.0%");
    EXPECT_EQ(screen.table().timeText(1), "200 µs");
    EXPECT_EQ(screen.table().shareText(1), "20.0%");
    EXPECT_EQ(screen.table().timeText(2), "500 µs");
    EXPECT_EQ(screen.table().shareText(2), "50.0%");

    const QStringList summary = screen.view->summary();
    EXPECT_EQ(summary, (QStringList{"Estimated response path", "1.0 ms",
                                    "Overlaps favour the call that finishes last. Timing alone cannot confirm "
                                    "which call blocked the response.",
                                    "1 later operations are visible in Waterfall."}));

    // Row bars on the 148-pt scale: the root's two stretches, then each query's.
    const auto root = screen.table().barMarks(0);
    ASSERT_EQ(root.size(), 2U);
    EXPECT_DOUBLE_EQ(root[0].first, 0);
    EXPECT_DOUBLE_EQ(root[0].second, 100 * 0.148);
    EXPECT_DOUBLE_EQ(root[1].first, 800 * 0.148);
    EXPECT_DOUBLE_EQ(screen.table().barMarks(2)[0].first, 300 * 0.148);

    // The contribution bar fades all but the selected entry.
    const auto marks = screen.view->bar()->marks(1000, 10);
    ASSERT_EQ(marks.size(), 4U);
    for (const auto& mark : marks) EXPECT_DOUBLE_EQ(mark.opacity, mark.entry == 2 ? 1.0 : 0.45);
    EXPECT_EQ(marks[3].rect, QRectF(300, 0, 500, 10));
}

TEST(PathView, SummaryForAPlainIncompletePath) {
    const Trace trace = built({request(1).at(0, 1000).omitted(1), sql(2).under(1).at(100, 200)});
    Screen screen(trace);
    EXPECT_EQ(screen.view->summary(), (QStringList{"Estimated response path", "Partial data", "1.0 ms",
                                                   "Each interval counts once. Work after the response is excluded."}));
}

TEST(PathView, ZeroDurationAndTinyIntervals) {
    // A zero-length root counts as 1 µs; it gives no entries.
    Screen still(built({request(1).at(0, 0)}));
    ASSERT_NE(still.table().path(), nullptr);
    EXPECT_TRUE(still.table().path()->entries().empty());
    EXPECT_TRUE(still.view->bar()->marks(400, 10).empty());

    // A 1 µs query in a 1 s request: 1.5 pt in the row bar, its true width in the contribution bar.
    const Trace trace = built({request(1).at(0, 1e6), sql(2).under(1).at(500000, 1)});
    Screen screen(trace);
    const auto row = *screen.table().indexOf(id(2));
    EXPECT_DOUBLE_EQ(screen.table().barMarks(row)[0].second, 1.5);
    bool found = false;
    for (const auto& mark : screen.view->bar()->marks(1000, 10))
        if (mark.entry == row) {
            EXPECT_DOUBLE_EQ(mark.rect.width(), 0.001);
            found = true;
        }
    EXPECT_TRUE(found);
    // No selection: every entry at full strength.
    ContributionBar bar(CriticalPath(trace), trace.root(), std::nullopt);
    for (const auto& mark : bar.marks(1000, 10)) EXPECT_DOUBLE_EQ(mark.opacity, 1.0);
}

TEST(PathView, WholeResponseInOneEntry) {
    Screen screen(built({request(1).at(0, 2500)}));
    EXPECT_EQ(screen.table().shareText(0), "100.0%");
}

TEST(PathView, ClickChoosesAndShowingScrollsToTheSelection) {
    // 60 queries one after another: 61 rows, more than fit.
    std::vector<Span> spans{request(1).at(0, 61000)};
    for (std::uint64_t i = 0; i < 60; ++i)
        spans.push_back(sql(i + 2).under(1).at(1000.0 * static_cast<double>(i + 1), 1000));
    const Trace trace = built(spans);
    Screen screen(trace, id(55), {1000, 600});
    QCoreApplication::processEvents();
    PathTable& table = screen.table();
    ASSERT_TRUE(table.indexOf(id(55)).has_value());
    ASSERT_NE(table.path(), nullptr);
    const auto row = *table.indexOf(id(55));
    const QRectF rect = table.rowRect(row);
    EXPECT_GE(rect.top(), 0);
    EXPECT_LE(rect.bottom(), table.viewport()->height());

    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, table.rowRect(row - 1).center().toPoint());
    EXPECT_EQ(screen.chosen, (std::vector<std::string>{std::string(table.path()->entries()[row - 1].id())}));

    // A new selection alone does not scroll; showing the table again does.
    table.verticalScrollBar()->setValue(0);
    screen.view->set(trace, CriticalPath(trace), id(60));
    QCoreApplication::processEvents();
    EXPECT_EQ(table.verticalScrollBar()->value(), 0);
    screen.view->hide();
    screen.view->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(table.indexOf(id(60)).has_value());
    EXPECT_LE(table.rowRect(*table.indexOf(id(60))).bottom(), table.viewport()->height());
    EXPECT_GT(table.verticalScrollBar()->value(), 0);

    // Centred through the reader.
    screen.reader.scrollTo(id(30), ScrollAnchor::centre);
    ASSERT_TRUE(table.indexOf(id(30)).has_value());
    EXPECT_NEAR(table.rowRect(*table.indexOf(id(30))).center().y(), table.viewport()->height() / 2.0, 1);
}

// Room taken above the table (a banner over the trace screen): the selected row, the lowest
// in view until then, stays in view.
TEST(PathView, ShrinkingKeepsTheSelectedRowInView) {
    std::vector<Span> spans{request(1).at(0, 61000)};
    for (std::uint64_t i = 0; i < 60; ++i)
        spans.push_back(sql(i + 2).under(1).at(1000.0 * static_cast<double>(i + 1), 1000));
    const Trace trace = built(spans);
    Screen screen(trace, {}, {1000, 600});
    PathTable& table = screen.table();
    table.verticalScrollBar()->setValue(0);
    // The lowest row wholly in view becomes the selected one.
    std::size_t lowest = 0;
    for (std::size_t row = 0; row < table.path()->entries().size(); ++row)
        if (table.rowRect(row).bottom() <= table.viewport()->height()) lowest = row;
    const std::string selected(table.path()->entries()[lowest].id());
    screen.view->set(trace, CriticalPath(trace), selected);
    screen.view->resize(1000, 560);
    QCoreApplication::processEvents();
    const QRectF rect = table.rowRect(lowest);
    EXPECT_GE(rect.top(), 0);
    EXPECT_LE(rect.bottom(), table.viewport()->height());
}

TEST(PathView, Screenshots) {
    const Trace trace = built(busyRequest(200));
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        QCoreApplication::processEvents();  // the new palette reaches every widget
        Screen screen(trace, std::string(CriticalPath(trace).dominant()->id()), {1000, 640});
        shoot(*screen.view, dark ? QStringLiteral("path-busy-dark") : QStringLiteral("path-busy-light"));
        Screen overlap(overlapping(true), id(3), {900, 400});
        shoot(*overlap.view, dark ? QStringLiteral("path-overlap-dark") : QStringLiteral("path-overlap-light"));
    }
    Appearance::shared().force(std::nullopt);
    Screen empty(built({request(1).at(0, 0)}), {}, {700, 300});
    shoot(*empty.view, QStringLiteral("path-empty"));
}
