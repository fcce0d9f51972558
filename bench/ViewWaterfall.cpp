// Painting the waterfall: the viewport of a 2000-span trace against that of a 50-span one
// (only the rows in view are painted, so the ratio should stay near 1), and scrolling
// through the whole 2000-span trace one viewport at a time.
#include <benchmark/benchmark.h>

#include <QScrollBar>
#include <cstdio>
#include <memory>
#include <string>

#include "ViewSupport.hpp"
#include "trace/Waterfall.hpp"
#include "tests/Tallowick/trace/Traces.hpp"

namespace {

constexpr QSize viewSize{1200, 760};

struct Fixture {
    explicit Fixture(std::size_t spans) : trace(WaterfallTesting::built(WaterfallTesting::busyRequest(spans))) {
        view = std::make_unique<Waterfall>(trace, std::string(trace.hotspot().id()), false, nullptr,
                                           [](const std::string&) {});
        view->resize(viewSize);
        view->show();
        QCoreApplication::processEvents();
        image = ViewSupport::canvas(*view);
    }
    void paint() { ViewSupport::paint(*view, image); }

    TraceCore::Trace trace;
    std::unique_ptr<Waterfall> view;
    QImage image;
};

// Viewport of a trace, scrolled to its middle so a long trace paints rows from deep inside.
void PaintViewport(benchmark::State& state) {
    Fixture fixture(static_cast<std::size_t>(state.range(0)));
    QScrollBar* bar = fixture.view->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    for (auto _ : state) {
        fixture.paint();
        benchmark::DoNotOptimize(fixture.image.constBits());
    }
    state.counters["rows"] = static_cast<double>(fixture.view->rows().size());
}
BENCHMARK(PaintViewport)->Arg(50)->Arg(2000)->Unit(benchmark::kMicrosecond);

// Top to bottom of a 2000-span trace, one viewport per step, each step painted.
void ScrollThrough(benchmark::State& state) {
    Fixture fixture(2000);
    QScrollBar* bar = fixture.view->verticalScrollBar();
    int steps = 0;
    for (auto _ : state) {
        steps = 0;
        for (int value = 0;; value += bar->pageStep()) {
            bar->setValue(std::min(value, bar->maximum()));
            fixture.paint();
            ++steps;
            if (value >= bar->maximum()) break;
        }
        benchmark::DoNotOptimize(fixture.image.constBits());
    }
    state.counters["viewports"] = steps;
    // Seconds per painted viewport.
    state.counters["per_viewport"] =
        benchmark::Counter(steps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(ScrollThrough)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return ViewSupport::run(
        argc, argv, [] {},
        [](const Bench::Recorder& recorder) {
            const double small = recorder.microseconds("PaintViewport/50");
            const double large = recorder.microseconds("PaintViewport/2000");
            if (small > 0 && large > 0)
                std::printf(
                    "paint of a 2000-span viewport: %.1f us against %.1f us for 50 spans (ratio %.2f, limit near 1)\n",
                    large, small, large / small);
        });
}
