// Datagrams for a trace that already holds 2000 spans, through the capture road on the main
// thread with the archive on: a full trace takes no further span, so such a batch changes
// nothing and should cost no more than checking it. Beside it, the floor (validating the
// same batches) and what a batch that does change a trace of 1999 costs (rebuild; the store
// is written behind).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "tests/Tallowick/shell/Datagrams.hpp"
#include "Recorder.hpp"
#include "TemporaryHome.hpp"
#include "SpanFixtures.hpp"
#include "platform/Defaults.hpp"
#include "platform/Notifications.hpp"
#include "shell/Session.hpp"

using namespace TraceCore;

namespace {

const std::vector<Span>& wholeTrace() {
    static const std::vector<Span> spans = Fixtures::trace(1, 2400);
    return spans;
}

// Copies of stored spans and, from the same trace, spans past the 2000th.
const std::vector<std::vector<Span>>& lateBatches() {
    static const std::vector<std::vector<Span>> batches = Fixtures::datagrams(wholeTrace());
    return batches;
}

struct Road {
    QTemporaryDir folder;
    std::unique_ptr<Session> session;

    explicit Road(std::size_t stored) {
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Tallowick").removeRecursively();
        session = std::make_unique<Session>(Defaults(folder.filePath("Tallowick.conf")), nullptr,
                                            testing_support::freePort());
        // The restore answer comes back through the event loop, which a benchmark does not run:
        // until it is applied every capture is journalled to be replayed over it.
        session->settle();
        session->setDays(7);
        if (!session->archiving()) std::abort();
        std::vector<Span> first = wholeTrace();
        first.resize(stored);
        session->capture(first, std::nullopt, Recency::recent);
        session->settle();
        if (session->live().spans(first.front().trace.view()).size() != stored) std::abort();
    }
};

std::size_t spansIn(const std::vector<std::vector<Span>>& batches) {
    std::size_t count = 0;
    for (const auto& batch : batches) count += batch.size();
    return count;
}

void validateBatches(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& batch : lateBatches()) {
            bool valid = true;
            for (const Span& span : batch) valid = valid && span.valid();
            benchmark::DoNotOptimize(valid);
        }
    }
    state.counters["batches"] = double(lateBatches().size());
}

void captureIntoFullTrace(benchmark::State& state) {
    Road road(2000);
    for (auto _ : state) {
        for (const auto& batch : lateBatches()) road.session->capture(batch, std::nullopt, Recency::recent);
    }
    if (road.session->live().spans(wholeTrace().front().trace.view()).size() != 2000 || !road.session->archiving())
        state.SkipWithError("the full trace changed");
    state.counters["batches"] = double(lateBatches().size());
}

// One changed span into a trace of 1999: every batch rebuilds and stores all of it.
void captureChangeInto1999(benchmark::State& state) {
    Road road(1999);
    Span changed = wholeTrace()[5];
    for (auto _ : state) {
        changed.duration += 1;
        road.session->capture({changed}, std::nullopt, Recency::recent);
    }
}

BENCHMARK(validateBatches)->Unit(benchmark::kMicrosecond);
BENCHMARK(captureIntoFullTrace)->Unit(benchmark::kMicrosecond);
BENCHMARK(captureChangeInto1999)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    const Bench::TemporaryHome home;
    QCoreApplication app(argc, argv);

    benchmark::Initialize(&argc, argv);
    Bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    const double batches = double(lateBatches().size());
    std::printf("\n%zu datagrams of at most 8192 bytes (%zu spans) for a trace that holds 2000 spans, archive on\n",
                lateBatches().size(), spansIn(lateBatches()));
    const double full = recorder.microseconds("captureIntoFullTrace") / batches;
    const double floor = recorder.microseconds("validateBatches") / batches;
    const double change = recorder.microseconds("captureChangeInto1999");
    if (full > 0 && floor > 0)
        std::printf("%-52s %10.2f us vs %8.2f us = %5.2fx (goal: what it adds, nothing but the check)\n",
                    "capture, per datagram / validating it", full, floor, full / floor);
    if (change > 0)
        std::printf("%-52s %10.2f us (a batch that changes the trace: rebuild; stored behind)\n",
                    "capture of one changed span into a 1999-span trace", change);
    benchmark::Shutdown();
}
