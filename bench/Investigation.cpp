// Investigating one request against a history of 500 runs of its route, in the worst
// case: it is slower than usual, so the paths of the 20 recent runs are built and
// compared, and every run is at the trace's commit, so the search for a previous
// revision reads the steps of all 500. Beside it, that floor alone: the 21 path builds
// and one look at the revision of every step of the history.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "PathShapes.hpp"
#include "Recorder.hpp"
#include "TraceCore/CriticalPath.hpp"
#include "TraceCore/Investigation.hpp"
#include "TraceCore/Trace.hpp"

namespace {

using namespace TraceCore;

constexpr std::size_t spansPerTrace = 200;

struct Setting {
    std::vector<Trace> history;
    Trace trace;
};

Trace make(std::uint64_t number, double shift, double scale) {
    auto spans = PathShapes::busy(spansPerTrace, number, shift, scale);
    spans.front().editExtra().revision = Revision{"main", std::string(40, 'a')};
    return *Trace::build(spans);
}

const Setting& setting() {
    static const Setting made = [] {
        std::vector<Trace> history;
        // Newest first, a second apart; the investigated trace heads the list, as in a session.
        Trace slow = make(1, 0, 12);
        history.push_back(slow);
        for (std::uint64_t i = 0; i < 500; ++i) history.push_back(make(1000 + i, -1e6 * static_cast<double>(i + 1), 1));
        return Setting{std::move(history), std::move(slow)};
    }();
    return made;
}

void investigate(benchmark::State& state) {
    const Setting& s = setting();
    for (auto _ : state) {
        Investigation investigation(s.trace, s.history, 500);
        benchmark::DoNotOptimize(investigation);
    }
}
BENCHMARK(investigate)->Unit(benchmark::kMicrosecond);

void floor(benchmark::State& state) {
    const Setting& s = setting();
    for (auto _ : state) {
        for (std::size_t i = 0; i <= Investigation::recentRuns; ++i) {
            CriticalPath path(s.history[i]);
            benchmark::DoNotOptimize(path);
        }
        std::size_t revisions = 0;
        for (const Trace& trace : s.history) {
            for (const Step& step : trace.steps()) revisions += step.span().extra().revision.has_value();
        }
        benchmark::DoNotOptimize(revisions);
    }
}
BENCHMARK(floor)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    const Investigation sample(setting().trace, setting().history, 500);
    const auto has = [&](const char* title) {
        return std::any_of(sample.findings().begin(), sample.findings().end(),
                           [&](const Finding& f) { return f.title == title; });
    };
    std::printf("\n%zu spans a trace, 500 prior runs; %lld recent, %zu findings; slower than usual: %s, "
                "largest increase: %s\n",
                spansPerTrace, static_cast<long long>(sample.priorCount()), sample.findings().size(),
                has("Slower than usual") ? "yes" : "NO", has("Largest increase on the response path") ? "yes" : "NO");
    recorder.ratio("Investigation / 21 path builds + a look at every step", "investigate", "floor", 2);
    benchmark::Shutdown();
}
