// Painting the request list: the pane with 500 traces against the same pane with 20
// (only the rows in view are painted, so the ratio should stay near 1), and the refresh
// that rebuilds the rows from the session after a change, at both sizes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "look/Style.hpp"
#include "trace/Requests.hpp"
#include "../tests/Tallowick/support/RequestTesting.hpp"

namespace {

constexpr QSize paneSize{RequestList::idealWidth, 842};

struct Fixture {
    explicit Fixture(std::size_t traces) {
        session.addMany(traces);
        list = std::make_unique<RequestList>(*session);
        list->resize(paneSize);
        list->show();
        RequestTesting::settle();
        image = QImage(list->size() * list->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(list->devicePixelRatioF());
    }
    void paint() {
        QPainter painter(&image);
        list->render(&painter);
    }

    RequestTesting::TestSession session;
    std::unique_ptr<RequestList> list;
    QImage image;
};

// The whole pane, scrolled to the middle of its rows.
void PaintList(benchmark::State& state) {
    Fixture fixture(static_cast<std::size_t>(state.range(0)));
    QScrollBar* bar = fixture.list->view()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    for (auto _ : state) {
        fixture.paint();
        benchmark::DoNotOptimize(fixture.image.constBits());
    }
    state.counters["rows"] = static_cast<double>(fixture.list->view()->rows().size());
    state.counters["painted"] = static_cast<double>(fixture.list->view()->paintedRows());
}
BENCHMARK(PaintList)->Arg(20)->Arg(500)->Unit(benchmark::kMicrosecond);

// One refresh from the session: the visible list, the scale and the selection.
void RefreshList(benchmark::State& state) {
    Fixture fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) fixture.list->refresh();
}
BENCHMARK(RefreshList)->Arg(20)->Arg(500)->Unit(benchmark::kMicrosecond);

// Remembers each run's time so the 500-trace paint can be set beside the 20-trace one.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            times[run.run_name.str()] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> times;
};

void compare(const Reporter& reporter, const char* what, const std::string& small, const std::string& large) {
    const auto a = reporter.times.find(small);
    const auto b = reporter.times.find(large);
    if (a == reporter.times.end() || b == reporter.times.end() || a->second <= 0) return;
    std::printf("%s with 500 traces: %.1f us against %.1f us with 20 (ratio %.2f, limit near 1)\n", what, b->second,
                a->second, b->second / a->second);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Appearance::shared().force(false);
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    compare(reporter, "painting the request list", "PaintList/20", "PaintList/500");
    benchmark::Shutdown();
    return 0;
}
