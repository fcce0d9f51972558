#pragma once
// What the view benchmarks share: an offscreen application around the run, widgets
// painted into an image of their own size, and for the analysis pages a full history, the
// walk over it that their figures are read against, and the frame refreshed over it as the
// window does it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "Recorder.hpp"
#include "SpanFixtures.hpp"
#include "TraceCore/Trace.hpp"
#include "analysis/Analysis.hpp"
#include "tests/Tallowick/shell/SessionSupport.hpp"

namespace ViewSupport {

// Runs the registered benchmarks inside an offscreen application: `prepare` once the
// application exists and before any timing, `report` with the figures afterwards.
template <class Prepare, class Report>
int run(int argc, char** argv, Prepare prepare, Report report) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    prepare();
    Bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    report(recorder);
    benchmark::Shutdown();
    return 0;
}

// An image to paint `widget` into, as large as the widget at its pixel ratio.
inline QImage canvas(const QWidget& widget) {
    QImage image(widget.size() * widget.devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(widget.devicePixelRatioF());
    return image;
}

inline void paint(QWidget& widget, QImage& image) {
    QPainter painter(&image);
    widget.render(&painter);
}

// A whole refresh of the analysis frame on `page` after the session changed.
inline void refreshFrame(benchmark::State& state, const TraceCore::History& live, Page page, const char* label) {
    QTemporaryDir folder;
    auto session = testing_support::makeSession(folder);
    session->setLive(live);
    session->setPage(page);
    AnalysisView view(*session);
    view.resize(1200, 800);
    view.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        // A change that may alter the traces, as a capture is: the page builds its data
        // again instead of keeping what it built.
        session->setImported(std::nullopt);
        view.refresh();
    }
    state.SetLabel(label);
}

// The history the analysis benchmarks recompute their pages over: 500 traces of 2000 steps,
// a million records. `shape(spans, number)` may change each trace's spans before they are
// added.
struct FullHistory {
    static constexpr std::size_t traceCount = 500;
    static constexpr std::size_t stepCount = 2000;

    template <class Shape>
    explicit FullHistory(Shape shape) {
        for (std::size_t number = 1; number <= traceCount; ++number) {
            std::vector<TraceCore::Span> spans = Fixtures::trace(number, stepCount);
            shape(spans, number);
            live.add(std::move(spans));
        }
        traces = live.traces();
        for (const auto& trace : traces) steps += trace.steps().size();
    }

    TraceCore::History live;
    std::vector<TraceCore::Trace> traces;
    std::size_t steps = 0;
};

// The least a page can spend, the figure the others are read against (as "Walk"): one look
// at every step, adding up the durations and counting the steps `counted` picks.
template <class Counted>
void walk(benchmark::State& state, const FullHistory& history, Counted counted) {
    for (auto _ : state) {
        double total = 0;
        std::size_t count = 0;
        for (const auto& trace : history.traces)
            for (const auto& step : trace.steps()) {
                const auto& span = step.span();
                total += span.duration;
                count += counted(span);
            }
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(count);
    }
    state.counters["steps"] = static_cast<double>(history.steps);
}

// Each named figure in milliseconds beside the walk over the `walked` steps; a figure the
// run did not make is left out.
inline void againstWalk(const Bench::Recorder& recorder, const std::string& walked,
                        std::initializer_list<const char*> names, int width) {
    const double walk = recorder.milliseconds("Walk");
    if (walk <= 0) return;
    std::printf("over %s, against the bare walk of %.2f ms:\n", walked.c_str(), walk);
    for (const char* name : names) {
        const double ms = recorder.milliseconds(name);
        if (ms <= 0) continue;
        std::printf("  %-*s %8.2f ms  (%.1f x the walk)\n", width, name, ms, ms / walk);
    }
}

// An analysis benchmark's run: the history made once, before any timing, and afterwards
// each named figure beside the walk over the steps that `walked()` says.
template <class Walked>
int runAgainstWalk(int argc, char** argv, const FullHistory& (*history)(), Walked walked,
                   std::initializer_list<const char*> names, int width) {
    return run(
        argc, argv, [history] { history(); },
        [&](const Bench::Recorder& recorder) { againstWalk(recorder, walked(), names, width); });
}

}  // namespace ViewSupport
