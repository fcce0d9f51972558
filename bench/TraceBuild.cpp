// Building one trace of 2000 spans, beside the bare sort of the same spans by (start, id)
// that any build has to do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

#include "Recorder.hpp"
#include "SpanFixtures.hpp"
#include "TraceCore/Trace.hpp"

namespace {

using namespace TraceCore;

const std::vector<SpanRef>& input() {
    // Built on the first call and then kept, so both benchmarks read the very same spans.
    static const std::vector<SpanRef> spans = Fixtures::refs(Fixtures::trace(1, 2000));
    return spans;
}

void sortSpans(benchmark::State& state) {
    // Gathered before the timed loop; the pointers stay valid because the static vector in input()
    // holds its references until the program ends.
    std::vector<const Span*> pointers;
    for (const SpanRef& span : input()) pointers.push_back(span.get());
    for (auto _ : state) {
        // Sorting happens in place, so each pass needs a fresh unsorted copy; without it, later
        // passes would time already sorted input. The copy counts towards the time.
        std::vector<const Span*> sorted = pointers;
        std::stable_sort(sorted.begin(), sorted.end(), [](const Span* a, const Span* b) {
            if (a->start != b->start) return a->start < b->start;
            return a->id < b->id;
        });
        benchmark::DoNotOptimize(sorted.data());
    }
}
BENCHMARK(sortSpans)->Unit(benchmark::kMicrosecond);

void buildTrace(benchmark::State& state) {
    for (auto _ : state) {
        std::optional<Trace> trace = Trace::build(input());
        benchmark::DoNotOptimize(trace);
    }
}
BENCHMARK(buildTrace)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    std::printf("\n2000 spans, %.0f bytes of JSON a span\n", Fixtures::jsonBytesPerSpan(Fixtures::trace(1, 2000)));
    // Must follow the run that fills the recorder. The two names have to match the functions
    // registered with BENCHMARK, so rename them together.
    recorder.ratio("Trace::build of 2000 spans / sort by (start, id)", "buildTrace", "sortSpans", 10);
    benchmark::Shutdown();
}
