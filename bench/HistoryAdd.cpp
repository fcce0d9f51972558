// Adding batches to the history, beside the bare sort of the same spans by (start, id),
// and the memory that a full history holds.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>

#include "Recorder.hpp"
#include "SpanFixtures.hpp"
#include "TraceCore/Trace.hpp"

namespace {

using namespace TraceCore;

// Times History::add for several batch patterns, with bare sorts of the same spans as a yardstick,
// and measures the heap that a full history keeps. The fixtures sit in function-local statics that
// live until the program ends, which lets the sort benchmarks work on pointers into them. Main
// runs the benchmarks into the recorder, derives its ratios from the recorded times by name, and
// makes the memory report last, outside any timing.
const std::vector<Span>& bigTrace() {
    static const std::vector<Span> spans = Fixtures::trace(1, 2000);
    return spans;
}

// Trace numbers run from 1 to 500, giving 50,000 spans in all, the figure main divides by for its
// time per span.
const std::vector<std::vector<Span>>& smallTraces() {
    static const std::vector<std::vector<Span>> traces = [] {
        std::vector<std::vector<Span>> result;
        for (std::uint64_t number = 1; number <= 500; ++number) result.push_back(Fixtures::trace(number, 100));
        return result;
    }();
    return traces;
}

// Sorts pointers, so no Span is moved. Equal starts fall back to the id, and spans equal in both
// keep their order: (5, b), (5, a), (3, z) becomes (3, z), (5, a), (5, b).
void sortByStartAndId(std::vector<const Span*>& spans) {
    std::stable_sort(spans.begin(), spans.end(), [](const Span* a, const Span* b) {
        if (a->start != b->start) return a->start < b->start;
        return a->id < b->id;
    });
}

void sort2000(benchmark::State& state) {
    std::vector<const Span*> pointers;
    for (const Span& span : bigTrace()) pointers.push_back(&span);
    for (auto _ : state) {
        // Each iteration sorts a new copy, since sorting the same vector again would time input
        // already in order. Copying the pointers is included in the time.
        std::vector<const Span*> sorted = pointers;
        sortByStartAndId(sorted);
        benchmark::DoNotOptimize(sorted.data());
    }
}
BENCHMARK(sort2000)->Unit(benchmark::kMicrosecond);

// The steady worst case of the capture road: one changed span for a trace of 1999, which
// rebuilds all of it.
void addOneSpanTo1999(benchmark::State& state) {
    History history;
    history.add(std::vector<Span>(bigTrace().begin(), bigTrace().begin() + 1999));
    std::vector<Span> batch{bigTrace()[1000]};  // a stored id: the packet stays at 1999
    for (auto _ : state) {
        // The increments add up across iterations, so the batch differs from the copy stored by
        // the round before.
        batch[0].duration += 1;  // a changed copy, so that every batch rebuilds
        if (!history.add(batch)) state.SkipWithError("the batch changed nothing");
    }
    benchmark::DoNotOptimize(history.traces().data());
}
BENCHMARK(addOneSpanTo1999)->Unit(benchmark::kMicrosecond);

// A datagram's worth of spans for a trace that holds 2000: copies of stored spans and
// spans past the 2000th. It changes nothing, so it builds nothing.
void addDatagramToFullTrace(benchmark::State& state) {
    static const std::vector<Span> spans = Fixtures::trace(1, 2025);
    History history;
    history.add(std::vector<Span>(spans.begin(), spans.begin() + 2000));
    // The last 50 of 2025 spans are indexes 1975 to 2024; those up to 1999 were added above.
    const std::vector<Span> batch(spans.end() - 50, spans.end());  // 25 stored, 25 beyond the cut
    for (auto _ : state) {
        if (history.add(batch)) state.SkipWithError("the full trace changed");
    }
    benchmark::DoNotOptimize(history.traces().data());
}
BENCHMARK(addDatagramToFullTrace)->Unit(benchmark::kMicrosecond);

void traceIn2000OneSpanBatches(benchmark::State& state) {
    // Split up before the loop, so building the batches is not timed.
    std::vector<std::vector<Span>> batches;
    for (const Span& span : bigTrace()) batches.push_back({span});
    for (auto _ : state) {
        // Starts empty in each iteration, so the trace grows from 1 span to 2000. Freeing the
        // history falls inside the time as well.
        History history;
        for (const auto& batch : batches) history.add(batch);
        benchmark::DoNotOptimize(history.traces().data());
    }
    // Counts spans and not iterations, so the reported rate is spans per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2000);
}
BENCHMARK(traceIn2000OneSpanBatches)->Unit(benchmark::kMillisecond);

void sort500Of100(benchmark::State& state) {
    // One pointer list per trace, because the history orders spans within a trace; a single sort
    // of all 50,000 would be a different amount of work.
    std::vector<std::vector<const Span*>> pointers;
    for (const auto& trace : smallTraces()) {
        pointers.emplace_back();
        for (const Span& span : trace) pointers.back().push_back(&span);
    }
    for (auto _ : state) {
        for (const auto& trace : pointers) {
            std::vector<const Span*> sorted = trace;
            sortByStartAndId(sorted);
            benchmark::DoNotOptimize(sorted.data());
        }
    }
}
BENCHMARK(sort500Of100)->Unit(benchmark::kMicrosecond);

void add500TracesOf100(benchmark::State& state) {
    for (auto _ : state) {
        History history;
        for (const auto& trace : smallTraces()) history.add(trace);
        benchmark::DoNotOptimize(history.traces().data());
    }
}
BENCHMARK(add500TracesOf100)->Unit(benchmark::kMicrosecond);

// Adds the bytes in use on the malloc heap to those in separately mapped blocks. Large allocations
// are served by mapping, so without the second term big vectors would be missing from the figure.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// 500 traces of 2000 spans, each arriving as it would be decoded: the history keeps
// spans, packets, traces, steps and search texts.
void reportMemory() {
    constexpr std::size_t traces = 500, spans = 2000;
    double json = 0;
    // Read before the history exists and again while it is still alive, so the difference is what
    // the history holds. Each batch is gone by then, as it is local to the loop.
    const std::size_t before = heapInUse();
    {
        History history;
        std::size_t searchBytes = 0;
        for (std::uint64_t number = 1; number <= traces; ++number) {
            std::vector<Span> batch = Fixtures::trace(number, spans);
            // Has to come before the move below, which may leave the batch empty.
            if (number == 1) json = Fixtures::jsonBytesPerSpan(batch);
            history.add(std::move(batch));
        }
        const std::size_t after = heapInUse();
        // Capacity and not size, because the unused tail of a string takes up heap too.
        for (const Trace& trace : history.traces()) searchBytes += trace.search().capacity();
        // Spread over one million spans: a growth of 650,000,000 bytes gives 650 B a span, under
        // the goal of 700.
        const double perSpan = static_cast<double>(after - before) / static_cast<double>(traces * spans);
        std::printf("\nFull history: %zu traces of %zu spans, %.0f bytes of JSON a span\n", history.traces().size(),
                    spans, json);
        std::printf("%-52s %10.0f B/span (goal: under 700) %s\n", "heap in use per span", perSpan,
                    perSpan < 700 ? "ok" : "OVER");
        std::printf("  of which: Span object %zu B, Step %zu B, search text %.0f B\n", sizeof(Span), sizeof(Step),
                    static_cast<double>(searchBytes) / static_cast<double>(traces * spans));
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    std::printf("\n");
    recorder.ratio("History::add, one span into a 1999-span trace / sort", "addOneSpanTo1999", "sort2000", 10);
    // Recorded times are in nanoseconds, hence the division by 1e3 for microseconds.
    const double full = recorder.time("addDatagramToFullTrace"), rebuild = recorder.time("addOneSpanTo1999");
    if (full > 0 && rebuild > 0)
        std::printf("%-52s %10.2f us vs %8.1f us = %5.3fx (what it adds: nothing, so no build)\n",
                    "History::add, 50 spans into a full trace / rebuild", full / 1e3, rebuild / 1e3, full / rebuild);
    // One iteration covers 2000 batches, so it is divided by 2000 to get the mean batch. With 400
    // ms for the whole and 100 us for the sort, a batch takes 200 us and the ratio is 2.00.
    const double whole = recorder.time("traceIn2000OneSpanBatches"), sort = recorder.time("sort2000");
    if (whole > 0 && sort > 0)
        std::printf("%-52s %10.1f us vs %8.1f us = %5.2fx (mean batch of a growing trace)\n",
                    "2000 one-span batches, per batch / sort of 2000", whole / 2000 / 1e3, sort / 1e3,
                    whole / 2000 / sort);
    const double small = recorder.time("add500TracesOf100"), smallSort = recorder.time("sort500Of100");
    if (small > 0 && smallSort > 0)
        std::printf("%-52s %10.1f us vs %8.1f us = %5.2fx (%.2f us a span)\n", "History::add of 500 traces of 100 / their sorts",
                    small / 1e3, smallSort / 1e3, small / smallSort, small / 50000 / 1e3);
    reportMemory();
    benchmark::Shutdown();
}
