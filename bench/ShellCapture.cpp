// The capture road on the main thread: datagrams sent over the loopback as fast as the
// sender can, counted when the live history holds them, with archiving off and on; beside
// it the receiver alone (read, decode, hand-off to the main thread) on the same datagrams.
// Shapes: 2000 datagrams of one 10-span trace each, and one 2000-span trace in 8 KB
// datagrams (every batch rebuilds the growing trace, and with archiving on stores it).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "tests/Tallowick/shell/Datagrams.hpp"
#include "Recorder.hpp"
#include "TemporaryHome.hpp"
#include "SpanFixtures.hpp"
#include "TraceCore/Json.hpp"
#include "platform/Defaults.hpp"
#include "platform/Notifications.hpp"
#include "shell/Receiver.hpp"
#include "shell/Session.hpp"

using namespace TraceCore;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t smallTraces = 2000;

using testing_support::freePort;

// Datagrams of `trace`'s spans, as many spans in each as fit in 8192 bytes.
std::vector<std::string> packed(const std::vector<Span>& trace) {
    std::vector<std::string> out;
    std::vector<Span> batch;
    for (const Span& span : trace) {
        batch.push_back(span);
        if (Json::encodeSpans(batch).size() > Receiver::datagramLimit) {
            batch.pop_back();
            out.push_back(Json::encodeSpans(batch));
            batch = {span};
        }
    }
    if (!batch.empty()) out.push_back(Json::encodeSpans(batch));
    return out;
}

std::vector<std::string> smallDatagrams(std::uint64_t round) {
    std::vector<std::string> out;
    for (std::size_t n = 0; n < smallTraces; ++n) out.push_back(Json::encodeSpans(Fixtures::trace(round * 100000 + n + 1, 10)));
    return out;
}

std::vector<std::string> bigDatagrams(std::uint64_t round) { return packed(Fixtures::trace(round + 1, 2000)); }

struct Outcome {
    double seconds = 0;
    std::size_t arrived = 0;
};

// Sends the datagrams from another thread as fast as it can while the main loop runs;
// `arrived` counts what reached the end of the road. Ends when everything arrived, or when
// nothing more came for a while (the rest was lost); the time is up to the last arrival.
template <class Arrived>
Outcome run(quint16 port, const std::vector<std::string>& datagrams, Arrived arrived) {
    std::atomic<bool> sent{false};
    const Clock::time_point start = Clock::now();
    std::thread sender([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        for (const std::string& d : datagrams)
            ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(fd);
        sent = true;
    });
    std::size_t seen = 0;
    Clock::time_point last = start;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const std::size_t now = arrived();
        if (now != seen) {
            seen = now;
            last = Clock::now();
        }
        if (seen >= datagrams.size()) break;
        if (sent && Clock::now() - last > std::chrono::milliseconds(200)) break;
    }
    sender.join();
    return {std::chrono::duration<double>(last - start).count(), seen};
}

// Loss and rate over all iterations of one run.
struct Tally {
    std::size_t sent = 0, arrived = 0;
    double seconds = 0;

    void add(benchmark::State& state, std::size_t datagrams, const Outcome& outcome) {
        state.SetIterationTime(outcome.seconds);
        sent += datagrams;
        arrived += outcome.arrived;
        seconds += outcome.seconds;
    }
    void publish(benchmark::State& state) const {
        if (sent == 0 || seconds <= 0) return;
        state.counters["datagrams"] = double(sent) / double(state.iterations());
        state.counters["lost_pct"] = 100.0 * double(sent - arrived) / double(sent);
        state.counters["per_s"] = double(arrived) / seconds;
    }
};

struct Road {
    QTemporaryDir folder;
    std::unique_ptr<Session> session;
    std::size_t batches = 0;

    explicit Road(bool archiving) {
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Tallowick").removeRecursively();
        session = std::make_unique<Session>(Defaults(folder.filePath("Tallowick.conf")), nullptr, freePort());
        session->setDays(archiving ? 7 : 0);
        if (session->error()) std::fprintf(stderr, "archive: %s\n", qPrintable(*session->error()));
        if (archiving && !session->archiving()) std::abort();
        // With days = 0 the archive is open but cleared and takes no writes.
        session->listen();
        if (session->problem()) std::abort();
        // Each accepted batch is one change of the live history.
        QObject::connect(session.get(), &Session::changed, [this] { ++batches; });
    }
};

void capture(benchmark::State& state, bool big, bool archiving) {
    Road road(archiving);
    std::uint64_t round = 0;
    Tally tally;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<std::string> datagrams = big ? bigDatagrams(++round) : smallDatagrams(++round);
        road.session->setLive({});
        road.batches = 0;
        state.ResumeTiming();
        tally.add(state, datagrams.size(), run(road.session->port(), datagrams, [&] { return road.batches; }));
    }
    tally.publish(state);
}

void receiverOnly(benchmark::State& state, bool big) {
    Receiver receiver(freePort());
    std::size_t delivered = 0;
    receiver.start([&](std::vector<Span>) { ++delivered; });
    std::uint64_t round = 0;
    Tally tally;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<std::string> datagrams = big ? bigDatagrams(++round) : smallDatagrams(++round);
        delivered = 0;
        state.ResumeTiming();
        tally.add(state, datagrams.size(), run(receiver.port(), datagrams, [&] { return delivered; }));
    }
    tally.publish(state);
}

void captureTenSpanTraces(benchmark::State& state) { capture(state, false, false); }
void captureTenSpanTracesArchived(benchmark::State& state) { capture(state, false, true); }
void captureTrace2000(benchmark::State& state) { capture(state, true, false); }
void captureTrace2000Archived(benchmark::State& state) { capture(state, true, true); }
void receiveTenSpanTraces(benchmark::State& state) { receiverOnly(state, false); }
void receiveTrace2000(benchmark::State& state) { receiverOnly(state, true); }

}  // namespace

BENCHMARK(receiveTenSpanTraces)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(captureTenSpanTraces)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(captureTenSpanTracesArchived)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(receiveTrace2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(captureTrace2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(captureTrace2000Archived)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    const Bench::TemporaryHome home;
    QCoreApplication app(argc, argv);

    benchmark::Initialize(&argc, argv);
    Bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    std::printf("\n");
    const auto line = [&](const char* what, const std::string& figure, const std::string& limit) {
        const double a = recorder.time(figure), b = recorder.time(limit);
        if (a <= 0 || b <= 0) return;
        std::printf("%-58s %9.1f ms vs %7.1f ms = %5.2fx\n", what, a / 1e6, b / 1e6, a / b);
    };
    line("2000 ten-span traces, capture (archive off) / receiver alone", "captureTenSpanTraces", "receiveTenSpanTraces");
    line("  the same, archive on / receiver alone", "captureTenSpanTracesArchived", "receiveTenSpanTraces");
    line("one 2000-span trace, capture (archive off) / receiver alone", "captureTrace2000", "receiveTrace2000");
    line("  the same, archive on / receiver alone", "captureTrace2000Archived", "receiveTrace2000");
    benchmark::Shutdown();
}
