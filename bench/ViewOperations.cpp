// The Queries, HTTP and Map pages over a full history: 500 traces of 2000 steps, a
// million records, about 620,000 of them queries. Each figure is printed beside the bare
// cost of walking the same steps once (reading each step's kind and duration), the least
// any page could spend.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "TraceCore/Trace.hpp"
#include "ViewSupport.hpp"
#include "analysis/Analysis.hpp"
#include "analysis/MapPage.hpp"
#include "analysis/OperationsPage.hpp"

namespace {

const ViewSupport::FullHistory& history() {
    static const ViewSupport::FullHistory instance([](std::vector<TraceCore::Span>&, std::size_t) {});
    return instance;
}

constexpr auto query = [](const TraceCore::Span& span) { return span.kind == TraceCore::Kind::sql; };

// Reading each step's kind and duration.
void Walk(benchmark::State& state) { ViewSupport::walk(state, history(), query); }
BENCHMARK(Walk)->Unit(benchmark::kMillisecond);

// The Queries list: every query, slowest or latest first, without and with a filter text.
void Queries(benchmark::State& state) {
    const Records records(history().traces);
    const Order order = state.range(0) ? Order::latest : Order::slowest;
    const QString search = state.range(1) ? QStringLiteral("ORDER_ITEMS") : QString();
    std::size_t shown = 0;
    for (auto _ : state) {
        auto list = Operations::select(records, TraceCore::Kind::sql, search, order);
        shown = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK(Queries)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

// The service map's links with their medians, 95th percentiles and errors.
void Links(benchmark::State& state) {
    const Records records(history().traces);
    for (auto _ : state) {
        auto links = ServiceMap::links(records);
        benchmark::DoNotOptimize(links.data());
    }
}
BENCHMARK(Links)->Unit(benchmark::kMillisecond);

// A whole refresh of the frame after the session changed, records included.
void Refresh(benchmark::State& state) {
    const bool first = state.range(0) == 0;
    ViewSupport::refreshFrame(state, history().live, first ? Page::queries : Page::map, first ? "queries" : "map");
}
BENCHMARK(Refresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    auto walked = [] {
        std::size_t queries = 0;
        for (const auto& trace : history().traces)
            for (const auto& step : trace.steps()) queries += query(step.span());
        return std::to_string(history().steps) + " steps (" + std::to_string(queries) + " queries)";
    };
    return ViewSupport::runAgainstWalk(argc, argv, history, walked,
                                       {"Queries/0/0", "Queries/1/0", "Queries/0/1", "Links", "Refresh/0", "Refresh/1"},
                                       14);
}
