#include <gtest/gtest.h>

#include <QStringList>

#include "PageFixtures.hpp"
#include "model/OverviewData.hpp"

using namespace analysis_testing;

namespace {

using Fixture = TraceFixture;

QStringList tileValues(const OverviewData& data) {
    QStringList values;
    for (const auto& tile : data.tiles()) values << tile.title + "=" + tile.value;
    return values;
}

}  // namespace

TEST(OverviewData, OneRequestFillsEveryPercentile) {
    const OverviewData data = OverviewData::of(traces(runs({42})), 500, std::nullopt);
    EXPECT_EQ(tileValues(data),
              (QStringList{"Requests=1", "Median=42.0 ms", "P95=42.0 ms", "P99=42.0 ms", "With errors=0.0%"}));
    ASSERT_EQ(data.latest.size(), 1u);
    EXPECT_EQ(data.legend(), "Last 1 requests · milliseconds · oldest first");
}

TEST(OverviewData, MedianIsTheNearestRank) {
    const OverviewData data = OverviewData::of(traces(runs({10, 30})), 500, std::nullopt);
    EXPECT_EQ(tileValues(data),
              (QStringList{"Requests=2", "Median=10.0 ms", "P95=30.0 ms", "P99=30.0 ms", "With errors=0.0%"}));
}

TEST(OverviewData, ShareWithErrors) {
    const OverviewData some =
        OverviewData::of(traces(runs({10, 20, 30}, "GET /orders", 1, {false, true, false})), 500, std::nullopt);
    EXPECT_EQ(some.tiles()[4].value, "33.3%");
    EXPECT_EQ(some.tiles()[4].tone, Tone::failure);
    const OverviewData none = OverviewData::of(traces(runs({10, 20, 30})), 500, std::nullopt);
    EXPECT_EQ(none.tiles()[4].value, "0.0%");
    EXPECT_EQ(none.tiles()[4].tone, Tone::good);
    EXPECT_EQ(none.tiles()[1].tone, Tone::ocean);
}

TEST(OverviewData, ChartShowsTheNewestHundredOldestFirst) {
    std::vector<double> durations;
    // Trace number n lasts n milliseconds, so a duration in the chart tells which trace it came
    // from.
    for (int i = 0; i < 150; ++i) durations.push_back(1 + i);
    const auto list = traces(runs(durations));
    const OverviewData data = OverviewData::of(list, 500, std::nullopt);
    EXPECT_EQ(data.tiles()[0].value, "150");
    ASSERT_EQ(data.latest.size(), 100u);
    // The oldest of the hundred newest is the 51st trace (51 ms); the newest is last.
    EXPECT_DOUBLE_EQ(data.latest.front().milliseconds, 51);
    EXPECT_DOUBLE_EQ(data.latest.back().milliseconds, 150);
    // The newest trace is first in the list but last in the chart, so front is matched with back.
    EXPECT_EQ(data.latest.back().trace, list.front().id());
    EXPECT_EQ(data.legend(), "Last 100 requests · milliseconds · oldest first");
}

TEST(OverviewData, OnlyCompleteRequestsCount) {
    auto partial = requestTrace(1, 0, 5000, {cache(2).name("Hit").omitted(2).at(0, 10)});
    const std::vector<std::vector<Span>> batches{
        partial,
        {job(1).trace(2).name("App\\Jobs\\Ship").at(1e6, 800), cache(2).trace(2).under(1).name("Miss").at(1e6, 5)}};
    const OverviewData data = OverviewData::of(traces(batches), 500, std::nullopt);
    EXPECT_EQ(data.routeTraces, 0u);
    EXPECT_TRUE(data.routes.empty());
    // The cache rate still covers them.
    EXPECT_EQ(data.cacheText(), "Cache hit rate · 50% of 2 lookups");
}

TEST(OverviewData, CacheHitRateCountsHitsAndMissesOnly) {
    const auto batch =
        requestTrace(1, 0, 5000,
                     {cache(2).name("Hit").at(0, 1), cache(3).name("Hit").at(2, 1), cache(4).name("Miss").at(4, 1),
                      cache(5).name("hit").at(6, 1), cache(6).name("Forget").at(8, 1), sql(7).name("Hit").at(9, 1)});
    const OverviewData data = OverviewData::of(traces({batch}), 500, std::nullopt);
    EXPECT_EQ(data.cacheText(), "Cache hit rate · 66% of 3 lookups");
    EXPECT_FALSE(OverviewData::of(traces(runs({1})), 500, std::nullopt).cacheText());
}

TEST(OverviewData, ChosenRouteNarrowsTilesAndChartButNotTheRoutes) {
    auto batches = runs({10, 20}, "GET /orders", 1);
    // Numbering starts at 3 because the first two runs already use traces 1 and 2; a repeated
    // number would give two requests the same trace id.
    for (auto& batch : runs({300}, "POST /checkout", 3)) batches.push_back(batch);
    const auto list = traces(batches);
    const OverviewData all = OverviewData::of(list, 500, std::nullopt);
    const OverviewData one = OverviewData::of(list, 500, std::string("shop · GET /orders"));
    EXPECT_EQ(all.routeTraces, 3u);
    EXPECT_EQ(one.routeTraces, 2u);
    EXPECT_EQ(one.latest.size(), 2u);
    ASSERT_EQ(one.routes.size(), 2u);
    // Longest request first.
    EXPECT_EQ(one.routes[0].key, "shop · POST /checkout");
    EXPECT_EQ(one.routes[1].key, "shop · GET /orders");
    EXPECT_EQ(one.routes[1].requests, 2u);
    // A route that no trace has leaves the counted traces empty, yet the route list stays whole so
    // that another can be chosen.
    const OverviewData gone = OverviewData::of(list, 500, std::string("shop · GET /gone"));
    EXPECT_EQ(gone.routeTraces, 0u);
    EXPECT_EQ(gone.routes.size(), 2u);
}

TEST(OverviewData, RouteRowsCountErrorsAndOpenTheNewestOfTheSlowest) {
    const auto list = traces(runs({50, 80, 80, 20}, "GET /orders", 1, {true, false, false, true}));
    const OverviewData data = OverviewData::of(list, 500, std::nullopt);
    ASSERT_EQ(data.routes.size(), 1u);
    const auto& route = data.routes[0];
    EXPECT_EQ(route.requests, 4u);
    EXPECT_EQ(route.errors, 2u);
    // With four durations, 20, 50, 80 and 80 ms, the nearest rank for P95 is the fourth.
    EXPECT_DOUBLE_EQ(route.p95, 80000);
    EXPECT_DOUBLE_EQ(route.slowest, 80000);
    // Traces 2 and 3 both took 80 ms; 3 is newer.
    EXPECT_EQ(route.slowestTrace, traceId(3).str());
}

TEST(OverviewData, KeptCacheCountsGiveWhatAWalkOfEveryTraceGives) {
    // A history that changes one trace at a time, as a stream changes it: a trace gains a
    // lookup, a new trace comes, one goes.
    TraceCore::History history;
    const auto lookups = [](std::uint64_t n, std::size_t hits, std::size_t misses) {
        std::vector<Span> steps;
        for (std::size_t i = 0; i < hits + misses; ++i)
            steps.push_back(cache(2 + i).name(i < hits ? "Hit" : "Miss").at(double(i), 1));
        return requestTrace(n, 1e6 * double(n), 5000, steps);
    };
    OverviewData::CacheCounts kept;
    const auto same = [&](const char* when) {
        const std::vector<Trace> now = history.traces();
        const OverviewData walked = OverviewData::of(now, 500, std::nullopt);
        const OverviewData memo = OverviewData::of(now, 500, std::nullopt, &kept);
        EXPECT_EQ(memo.cacheLookups, walked.cacheLookups) << when;
        EXPECT_EQ(memo.cacheHits, walked.cacheHits) << when;
        EXPECT_EQ(memo.cacheText(), walked.cacheText()) << when;
    };
    history.add(lookups(1, 1, 1));
    history.add(lookups(2, 2, 0));
    same("two traces");
    history.add(lookups(1, 3, 1));  // trace 1 rebuilt with more lookups
    same("one trace changed");
    history.add(lookups(3, 0, 4));
    history.remove(traceId(2));
    same("one came, one went");
    history = TraceCore::History();
    same("none left");
    history.add(lookups(2, 1, 0));  // an id seen before, in a new build
    same("back again");
}
