/*
 * Checks how a span becomes a bar, an offset and a width, when two traces are compared. A table
 * sends single spans through CompareScale::bar with a given total; then two whole traces are
 * built, their common total is taken and the same query is drawn from each. Span times are in
 * microseconds, bars in the unit of the width passed in.
 */
#include <gtest/gtest.h>


#include "ModelSupport.hpp"
#include "model/CompareScale.hpp"

using namespace analysis_testing;

namespace {

using Fixture = TraceFixture;

// A request of trace `number` starting `number` seconds after the fixed instant.
std::vector<Span> run(std::uint64_t number, double milliseconds, std::string name = "GET /orders",
                      std::vector<Span> below = {}) {
    return requestTrace(number, 1e6 * static_cast<double>(number), milliseconds * 1000, std::move(below),
                        std::move(name));
}

Trace built(const std::vector<Span>& spans) { return Trace::build(spans).value(); }

}  // namespace

TEST(CompareScale, BarsShareOneScaleFromTheirOwnStart) {
    const Span root = request(1).at(1000, 400);
    struct Case {
        const char* what;
        double offset, duration, total, width;
        double x, w;
    };
    const std::vector<Case> cases{
        {"a quarter in, half long", 100, 200, 400, 200, 50, 100},
        {"starts before the root: at the left edge", -50, 100, 400, 200, 0, 50},
        {"zero duration: 2 pt wide", 200, 0, 400, 200, 100, 2},
        {"extents below 1 µs: divided by 1", 0, 0.5, 0.5, 200, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Span span = sql(2).under(1).at(1000 + c.offset, c.duration);
        // The offset is 100 / 400 × 200 = 50 and the width 200 / 400 × 200 = 100 in the first
        // case. The early span keeps its full width of 50 although its offset is held at 0.
        const auto bar = CompareScale::bar(span, root.start, c.total, c.width);
        EXPECT_DOUBLE_EQ(bar.offset, c.x);
        EXPECT_DOUBLE_EQ(bar.width, c.w);
    }
    // The axis is the longer extent: equal durations are equally long on both sides.
    const Trace longer = built(run(1, 400, "GET /orders", {sql(2).at(500, 100000)}));
    // The query runs past its 100 ms request, to 150 ms, which is still below the other trace's
    // 400 ms.
    const Trace shorter = built(run(2, 100, "GET /orders", {sql(2).at(50000, 100000)}));
    const double total = CompareScale::total(shorter, longer);
    EXPECT_DOUBLE_EQ(total, 400000);
    const auto a = CompareScale::bar(longer.steps()[1].span(), longer.root().start, total, 300);
    const auto b = CompareScale::bar(shorter.steps()[1].span(), shorter.root().start, total, 300);
    EXPECT_DOUBLE_EQ(a.width, b.width);
    // 50000 / 400000 × 300. Each root's own start is subtracted first, so trace 2 starting a
    // second later shifts nothing.
    EXPECT_DOUBLE_EQ(b.offset, 37.5);
}
