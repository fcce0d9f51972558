#pragma once
// What the view benchmarks share: an offscreen application around the run, widgets
// painted into an image of their own size, and the analysis frame refreshed over a
// history as the window does it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <initializer_list>

#include "tests/Tallowick/shell/SessionSupport.hpp"
#include "Recorder.hpp"
#include "TraceCore/Trace.hpp"
#include "analysis/Analysis.hpp"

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

// Each named figure in milliseconds beside the bare walk over the same steps; a figure
// the run did not make is left out.
inline void againstWalk(const Bench::Recorder& recorder, double walk, std::initializer_list<const char*> names,
                        int width) {
    for (const char* name : names) {
        const double ms = recorder.milliseconds(name);
        if (ms <= 0) continue;
        std::printf("  %-*s %8.2f ms  (%.1f x the walk)\n", width, name, ms, ms / walk);
    }
}

}  // namespace ViewSupport
