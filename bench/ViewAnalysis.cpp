// Recomputing the analysis pages over a full history: 500 traces of 2000 steps, a million
// records. Each figure is printed beside the bare cost of walking the same steps once
// (reading each step's kind, name and duration), the least any page could spend.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "TraceCore/Insights.hpp"
#include "TraceCore/Trace.hpp"
#include "ViewSupport.hpp"
#include "analysis/Analysis.hpp"
#include "analysis/IssuesPage.hpp"
#include "analysis/OverviewPage.hpp"
#include "tests/Tallowick/shell/SessionSupport.hpp"

namespace {

const ViewSupport::FullHistory& history() {
    // A few failures and cache misses, so every page has something to show.
    static const ViewSupport::FullHistory instance([](std::vector<TraceCore::Span>& spans, std::size_t number) {
        if (number % 7 == 0) spans[0].status = 500;
        for (std::size_t i = 1; i < spans.size(); i += 97) {
            spans[i].kind = TraceCore::Kind::cache;
            spans[i].name = i % 3 == 0 ? "Miss" : "Hit";
        }
    });
    return instance;
}

// Reading each step's kind, name and duration.
void Walk(benchmark::State& state) {
    ViewSupport::walk(state, history(), [](const TraceCore::Span& span) {
        return span.kind == TraceCore::Kind::cache && span.name == "Hit";
    });
}
BENCHMARK(Walk)->Unit(benchmark::kMillisecond);

// AnalysisView::records(): every step with its trace id and route text.
void BuildRecords(benchmark::State& state) {
    const auto& traces = history().traces;
    for (auto _ : state) {
        Records records(traces);
        benchmark::DoNotOptimize(records.list().data());
    }
    state.counters["records"] = static_cast<double>(Records(traces).size());
}
BENCHMARK(BuildRecords)->Unit(benchmark::kMillisecond);

// Everything the Overview shows: tiles, chart, routes and the cache hit rate.
void Overview(benchmark::State& state) {
    const auto& traces = history().traces;
    for (auto _ : state) {
        OverviewData data = OverviewData::of(traces, 500, std::nullopt);
        benchmark::DoNotOptimize(data.routes.data());
    }
}
BENCHMARK(Overview)->Unit(benchmark::kMillisecond);

// The findings of every trace and the regressions, read again as every refresh of the
// Issues page reads them: the core's share of that page.
void Findings(benchmark::State& state) {
    const auto& traces = history().traces;
    std::size_t count = 0;
    for (auto _ : state) {
        std::vector<TraceCore::Finding> all = TraceCore::Stats::regressions(traces);
        for (const auto& trace : traces) {
            auto own = trace.findings(500);
            all.insert(all.end(), own.begin(), own.end());
        }
        count = all.size();
        benchmark::DoNotOptimize(all.data());
    }
    state.counters["findings"] = static_cast<double>(count);
}
BENCHMARK(Findings)->Unit(benchmark::kMillisecond);

// The same on builds never asked before: what a trace costs once, when it is new.
void FindingsCold(benchmark::State& state) {
    const auto& traces = history().traces;
    std::size_t count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<TraceCore::Trace> fresh;
        fresh.reserve(traces.size());
        for (const auto& trace : traces) fresh.push_back(*TraceCore::Trace::build(trace.spanRefs()));
        state.ResumeTiming();
        std::vector<TraceCore::Finding> all = TraceCore::Stats::regressions(fresh);
        for (const auto& trace : fresh) {
            auto own = trace.findings(500);
            all.insert(all.end(), own.begin(), own.end());
        }
        count = all.size();
        benchmark::DoNotOptimize(all.data());
        state.PauseTiming();
        fresh.clear();
        state.ResumeTiming();
    }
    state.counters["findings"] = static_cast<double>(count);
}
BENCHMARK(FindingsCold)->Unit(benchmark::kMillisecond)->Iterations(5);

// Session::findings() as every refresh of the Issues page reads it.
void SessionFindings(benchmark::State& state) {
    QTemporaryDir folder;
    auto session = testing_support::makeSession(folder);
    session->setLive(history().live);
    std::size_t count = 0;
    for (auto _ : state) {
        auto all = session->findings();
        count = all.size();
        benchmark::DoNotOptimize(all.data());
    }
    state.counters["findings"] = static_cast<double>(count);
}
BENCHMARK(SessionFindings)->Unit(benchmark::kMillisecond);

// The derived lists of the session as the views read them: 0 `traces()`, 1 `visible()`,
// 2 `visible()` under a search that matches nothing (the first read looks at every
// search text), 3 `selected()` under that search, 4 `selected()` with "Slowest".
void SessionLists(benchmark::State& state) {
    QTemporaryDir folder;
    auto session = testing_support::makeSession(folder);
    session->setLive(history().live);
    const auto which = state.range(0);
    if (which == 2 || which == 3) session->setSearch(QStringLiteral("no such route"));
    if (which == 4) session->setFilter(Filter::slow);
    session->setSelection(history().traces.back().id());
    std::size_t count = 0;
    for (auto _ : state) {
        switch (which) {
        case 0: count = session->traces().size(); break;
        case 1:
        case 2: count = session->visible().size(); break;
        default: count = session->selected() ? 1 : 0; break;
        }
        benchmark::DoNotOptimize(count);
    }
    state.counters["traces"] = static_cast<double>(count);
}
BENCHMARK(SessionLists)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// The Issues page's own share: the selection and text tests and the route lookup.
void IssuesFilter(benchmark::State& state) {
    const auto& traces = history().traces;
    std::vector<TraceCore::Finding> findings = TraceCore::Stats::regressions(traces);
    for (const auto& trace : traces) {
        auto own = trace.findings(500);
        findings.insert(findings.end(), own.begin(), own.end());
    }
    const QString search = state.range(0) ? QStringLiteral("QUERY") : QString();
    for (auto _ : state) {
        IssuesData data = IssuesData::of(findings, traces, std::nullopt, false, search);
        benchmark::DoNotOptimize(data.issues.data());
    }
    state.counters["findings"] = static_cast<double>(findings.size());
}
BENCHMARK(IssuesFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A whole refresh of the frame on a page after the session changed, as the window does it.
void Refresh(benchmark::State& state) {
    const bool first = state.range(0) == 0;
    ViewSupport::refreshFrame(state, history().live, first ? Page::overview : Page::issues,
                              first ? "overview" : "issues");
}
BENCHMARK(Refresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The Overview page during a stream, refreshed as the window does it once a frame: after
// one captured batch, a new trace of 20 spans taking the oldest one's place in the full
// history (0), or after a change of the session that leaves the traces as they were, the
// copied mark of a report (1). Only the refresh is timed.
void OverviewStream(benchmark::State& state) {
    QTemporaryDir folder;
    auto session = testing_support::makeSession(folder);
    session->setLive(history().live);
    session->setPage(Page::overview);
    AnalysisView view(*session);
    view.resize(1200, 800);
    view.show();
    QCoreApplication::processEvents();
    const bool captures = state.range(0) == 0;
    std::uint64_t number = ViewSupport::FullHistory::traceCount;
    for (auto _ : state) {
        state.PauseTiming();
        if (captures) session->capture(Fixtures::trace(++number, 20), std::nullopt, Recency::older);
        else session->setCopied(!session->copied());
        state.ResumeTiming();
        view.refresh();
    }
    state.SetLabel(captures ? "after a batch" : "after another change");
}
BENCHMARK(OverviewStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return ViewSupport::runAgainstWalk(
        argc, argv, history, [] { return std::to_string(history().steps) + " steps"; },
        {"BuildRecords", "Overview", "Findings", "FindingsCold", "SessionFindings", "IssuesFilter/0", "IssuesFilter/1",
         "Refresh/0", "Refresh/1", "OverviewStream/0", "OverviewStream/1"},
        18);
}
