// The response path of a 2000-span trace, deep and wide, beside the build of the same
// trace that the history runs after every batch: the path is computed on demand on top
// of it and should cost no more.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>

#include "PathShapes.hpp"
#include "Recorder.hpp"
#include "TraceCore/CriticalPath.hpp"
#include "TraceCore/Trace.hpp"

namespace {

using namespace TraceCore;

// Times the construction of CriticalPath on two 2000-span traces, one a single chain and one a
// root with many children, and sets each beside Trace::build of the same spans. The inputs are
// function-local statics, made on first use and handed out as const references, so the benchmarks
// and main work on the same data. After the run, main prints the entry counts and looks the times
// up by benchmark name, so renaming a benchmark function means changing its string there too.
const std::vector<Span>& spans(bool deep) {
    static const std::vector<Span> chain = PathShapes::deep(2000);
    static const std::vector<Span> fan = PathShapes::wide(2000);
    return deep ? chain : fan;
}

// The result of build is dereferenced unchecked, so both shapes must be ones that build accepts.
// The first call builds both traces, whichever was asked for.
const Trace& trace(bool deep) {
    static const Trace chain = *Trace::build(spans(true));
    static const Trace fan = *Trace::build(spans(false));
    return deep ? chain : fan;
}

void buildDeep(benchmark::State& state) {
    for (auto _ : state) {
        auto built = Trace::build(spans(true));
        benchmark::DoNotOptimize(built);
    }
}
BENCHMARK(buildDeep)->Unit(benchmark::kMicrosecond);

void pathDeep(benchmark::State& state) {
    // Fetched ahead of the loop, so making the static traces is not timed.
    const Trace& input = trace(true);
    for (auto _ : state) {
        CriticalPath path(input);
        benchmark::DoNotOptimize(path);
    }
}
BENCHMARK(pathDeep)->Unit(benchmark::kMicrosecond);

void buildWide(benchmark::State& state) {
    for (auto _ : state) {
        auto built = Trace::build(spans(false));
        benchmark::DoNotOptimize(built);
    }
}
BENCHMARK(buildWide)->Unit(benchmark::kMicrosecond);

void pathWide(benchmark::State& state) {
    const Trace& input = trace(false);
    for (auto _ : state) {
        CriticalPath path(input);
        benchmark::DoNotOptimize(path);
    }
}
BENCHMARK(pathWide)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    std::printf("\n2000 spans; the deep trace is one chain, the wide one a root with 1999 overlapping children\n");
    std::printf("entries: deep %zu, wide %zu\n", CriticalPath(trace(true)).entries().size(),
                CriticalPath(trace(false)).entries().size());
    recorder.ratio("CriticalPath, deep / Trace::build of the same spans", "pathDeep", "buildDeep", 1);
    recorder.ratio("CriticalPath, wide / Trace::build of the same spans", "pathWide", "buildWide", 1);
    benchmark::Shutdown();
}
