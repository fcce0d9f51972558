// Painting the request list: the pane with 500 traces against the same pane with 20
// (only the rows in view are painted, so the ratio should stay near 1), and the refresh
// that rebuilds the rows from the session after a change, at both sizes.
#include <benchmark/benchmark.h>

#include <QScrollBar>
#include <cstdio>
#include <memory>
#include <string>

#include "ViewSupport.hpp"
#include "look/Appearance.hpp"
#include "platform/MainThreadFills.hpp"
#include "tests/Tallowick/support/RequestTesting.hpp"
#include "trace/Requests.hpp"

namespace {

constexpr QSize paneSize{RequestList::idealWidth, 842};

struct Fixture {
    explicit Fixture(std::size_t traces) {
        session.addMany(traces);
        list = std::make_unique<RequestList>(*session);
        list->resize(paneSize);
        list->show();
        RequestTesting::settle();
        image = ViewSupport::canvas(*list);
    }
    void paint() { ViewSupport::paint(*list, image); }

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

void compare(const Bench::Recorder& recorder, const char* what, const std::string& small, const std::string& large) {
    const double a = recorder.microseconds(small);
    const double b = recorder.microseconds(large);
    if (a <= 0 || b <= 0) return;
    std::printf("%s with 500 traces: %.1f us against %.1f us with 20 (ratio %.2f, limit near 1)\n", what, b, a, b / a);
}

}  // namespace

int main(int argc, char** argv) {
    return ViewSupport::run(
        argc, argv,
        [] {
            // The look and the painting the application sets up at its start.
            MainThreadFills::install();
            Appearance::shared().force(false);
        },
        [](const Bench::Recorder& recorder) {
            compare(recorder, "painting the request list", "PaintList/20", "PaintList/500");
        });
}
