// The application under load, as a user meets it: the real session and window (offscreen)
// listening on 127.0.0.1:49173 in a network namespace of its own (the program re-runs
// itself under `unshare -n` with the loopback up), with the archive on (7 days).
//   Sustained: 10,000 datagrams a second of 1.2 KB three-span batches for 10 s: lost
//   datagrams, send-to-list latency (sent -> the request list painted with it), the
//   lateness of the 1-second poll, the longest main-thread stall (a 5 ms heartbeat) and
//   the window's repaints a second.
//   FirstPoll: the first poll of a drop folder holding 20,000 trace files: time until all
//   are captured and the longest main-thread stall meanwhile.
//   Startup: launch -> listening with the full history restored, from an archive of
//   500 traces of 2000 spans, beside one thread's SQLite read + typed decode of the rows.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ArchiveRows.hpp"
#include "Recorder.hpp"
#include "SpanFixtures.hpp"
#include "TemporaryHome.hpp"
#include "TraceCore/Archive.hpp"
#include "TraceCore/Json.hpp"
#include "look/Appearance.hpp"
#include "platform/MainThreadFills.hpp"
#include "platform/Notifications.hpp"
#include "shell/Receiver.hpp"
#include "shell/Session.hpp"
#include "window/Application.hpp"
#include "window/MainWindow.hpp"

using namespace TraceCore;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

QString dataFolder() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Tallowick"; }

// The longest gap between beats of a 5 ms timer: how long the main thread was held.
struct Heartbeat {
    QTimer timer;
    Clock::time_point last = Clock::now();
    double worst = 0;
    Heartbeat() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            worst = std::max(worst, ms(now - last) - 5);
            last = now;
        });
        timer.start();
    }
    void reset() {
        last = Clock::now();
        worst = 0;
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// A three-span batch of about 1.2 KB of trace number n; later numbers start later, so the
// newest sent is the newest shown.
std::string datagram(std::uint64_t n) {
    std::vector<Span> spans = Fixtures::trace(n, 3);
    // Padded in names, each within the 260 characters a name may hold.
    for (Span& span : spans) {
        const std::size_t size = Json::encodeSpans(spans).size();
        if (size >= 1200) break;
        span.name = span.name + std::string(std::min<std::size_t>(1200 - size, 255 - span.name.size()), 'x');
    }
    return Json::encodeSpans(spans);
}

// The trace number back from an id written by Fixtures::trace (its low 16 digits).
std::uint64_t number(const std::string& id) {
    return id.size() == 32 ? std::strtoull(id.c_str() + 16, nullptr, 16) : 0;
}

void Sustained(benchmark::State& state) {
    constexpr int rate = 10000, seconds = 10;
    constexpr std::uint64_t base = 1'000'000;
    for (auto _ : state) {
        QDir(dataFolder()).removeRecursively();
        QTemporaryDir settings;
        auto session = std::make_unique<Session>(Defaults(settings.filePath("Tallowick.conf")), nullptr);
        session->setDays(7);
        auto app = std::make_unique<TallowickApp>(*session, QStringList{"tallowick"});
        app->showWindow();
        session->settle();
        if (session->problem()) state.SkipWithError(qPrintable(*session->problem()));

        const std::size_t total = std::size_t(rate) * seconds;
        std::vector<std::string> payloads;
        payloads.reserve(total);
        for (std::size_t i = 0; i < total; ++i) payloads.push_back(datagram(base + i));
        std::vector<Clock::time_point> sent(total), shown(total);
        std::vector<char> arrived(total, 0), listed(total, 0);
        std::vector<std::size_t> waiting;

        // Arrival: each accepted batch is the newest trace; shown when the list next paints.
        QObject::connect(session.get(), &Session::changed, [&] {
            if (session->live().traces().empty()) return;
            const std::uint64_t n = number(session->live().traces().front().id());
            if (n < base || n >= base + total || arrived[n - base]) return;
            arrived[n - base] = 1;
            waiting.push_back(n - base);
        });
        struct Painted : QObject {
            std::function<void()> then;
            QObject* window = nullptr;
            std::size_t frames = 0;  // repaints of the window
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (event->type() == QEvent::Paint) then();
                if (event->type() == QEvent::UpdateRequest && watched == window) ++frames;
                return false;
            }
        } painted;
        painted.window = &app->window();
        painted.then = [&] {
            const auto now = Clock::now();
            for (std::size_t i : waiting) {
                shown[i] = now;
                listed[i] = 1;
            }
            waiting.clear();
        };
        // Any paint of the window after an arrival shows it (the list repaints with the
        // refresh that follows every change).
        qApp->installEventFilter(&painted);

        std::vector<double> late;
        Clock::time_point lastTick{};
        QObject::connect(session->poll(), &QTimer::timeout, [&] {
            const auto now = Clock::now();
            if (lastTick != Clock::time_point{}) late.push_back(std::max(0.0, ms(now - lastTick) - 1000));
            lastTick = now;
        });
        Heartbeat heart;

        std::atomic<bool> done{false};
        std::thread sender([&] {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(Receiver::defaultPort);
            ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
            const auto start = Clock::now();
            for (std::size_t i = 0; i < total; ++i) {
                // Paced: datagram i leaves at i / rate seconds.
                const auto due = start + std::chrono::microseconds(i * 1000000 / rate);
                while (Clock::now() < due) std::this_thread::sleep_until(due);
                sent[i] = Clock::now();
                ::sendto(fd, payloads[i].data(), payloads[i].size(), 0, reinterpret_cast<const sockaddr*>(&address),
                         sizeof address);
            }
            ::close(fd);
            done = true;
        });
        const auto began = Clock::now();
        heart.reset();
        {
            // The application's own kind of loop, which sleeps while there is nothing to do
            // (a loop of processEvents calls would spin and hold a core the whole time).
            QEventLoop loop;
            QTimer over;
            QObject::connect(&over, &QTimer::timeout, [&] {
                if (done && Clock::now() - began >= std::chrono::seconds(seconds + 2)) loop.quit();
            });
            over.start(50);
            loop.exec();
        }
        sender.join();
        for (int i = 0; i < 50; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);

        std::size_t got = 0;
        std::vector<double> latency;
        for (std::size_t i = 0; i < total; ++i) {
            got += arrived[i];
            if (listed[i]) latency.push_back(ms(shown[i] - sent[i]));
        }
        state.counters["sent"] = double(total);
        state.counters["lost"] = double(total - got);
        state.counters["p50_ms"] = percentile(latency, 0.50);
        state.counters["p99_ms"] = percentile(latency, 0.99);
        state.counters["tick_late_max_ms"] = late.empty() ? 0 : *std::max_element(late.begin(), late.end());
        state.counters["stall_max_ms"] = heart.worst;
        state.counters["frames_per_s"] = double(painted.frames) / (seconds + 2);
        state.counters["bytes"] = double(payloads.front().size());
        qApp->removeEventFilter(&painted);
        session->settle();
        app.reset();
        session.reset();
    }
}

void FirstPoll(benchmark::State& state) {
    constexpr int files = 20000;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(dataFolder()).removeRecursively();
        QTemporaryDir work;
        const QString project = work.filePath("shop");
        const QString drop = project + "/storage/framework/tallowick";
        QDir().mkpath(drop);
        for (int i = 0; i < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%016x.json", 0x10000000u + unsigned(i));
            QFile file(drop + "/" + name);
            file.open(QIODevice::WriteOnly);
            const std::string bytes = Json::encodeSpans(Fixtures::trace(std::uint64_t(i) + 1, 3));
            file.write(bytes.data(), qint64(bytes.size()));
        }
        QTemporaryDir settings;
        Defaults store(settings.filePath("Tallowick.conf"));
        store.setStrings("projects", {project});
        auto session = std::make_unique<Session>(Defaults(settings.filePath("Tallowick.conf")), nullptr, 0);
        session->start({"tallowick"});
        session->settle();
        Heartbeat heart;
        std::size_t captured = 0;
        QObject::connect(session.get(), &Session::changed, [&] { ++captured; });
        state.ResumeTiming();

        const auto began = Clock::now();
        heart.reset();
        session->tick();
        // Done when the next poll finds nothing new: the record holds every name.
        while (
            Defaults(settings.filePath("Tallowick.conf")).strings("packets." + project).value_or(QStringList{}).size() <
            files)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        const double took = ms(Clock::now() - began);
        state.SetIterationTime(took / 1000);
        state.counters["files"] = files;
        state.counters["stall_max_ms"] = heart.worst;
        state.counters["changes"] = double(captured);
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
}

// ---- start-up with a full archive ------------------------------------------------------

constexpr int fullTraces = 500, fullSpans = 2000;

void fillArchive() {
    QDir().mkpath(dataFolder());
    Bench::fillArchive((dataFolder() + "/Traces.sqlite").toStdString(), fullTraces,
                       [](int i) { return Fixtures::trace(std::uint64_t(i) + 1, fullSpans); });
}

void StartupFullArchive(benchmark::State& state) {
    fillArchive();
    for (auto _ : state) {
        QTemporaryDir settings;
        const auto began = Clock::now();
        auto session = std::make_unique<Session>(Defaults(settings.filePath("Tallowick.conf")), nullptr, 0);
        session->start({"tallowick"});
        while (session->live().traces().size() < std::size_t(fullTraces))
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
        if (session->problem()) state.SkipWithError("not listening");
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
}

// One thread: every row read and decoded into typed spans, nothing built.
void BareReadDecode(benchmark::State& state) {
    const std::string file = (dataFolder() + "/Traces.sqlite").toStdString();
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT data FROM traces ORDER BY received ASC", -1, &select, nullptr);
        std::size_t spans = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            const auto* blob = static_cast<const char*>(sqlite3_column_blob(select, 0));
            auto decoded = Json::decodeSpans(std::string_view(blob, std::size_t(sqlite3_column_bytes(select, 0))));
            if (decoded) spans += decoded->size();
        }
        sqlite3_finalize(select);
        sqlite3_close(db);
        if (spans != std::size_t(fullTraces) * fullSpans) state.SkipWithError("rows missing");
    }
}

}  // namespace

BENCHMARK(Sustained)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(FirstPoll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(StartupFullArchive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BareReadDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    // Port 49173 and nobody else's traffic: a network namespace of our own, loopback up.
    if (!qEnvironmentVariableIsSet("TALLOWICK_BENCH_NETNS")) {
        std::string command = "TALLOWICK_BENCH_NETNS=1 unshare -rn sh -c 'ip link set lo up && exec \"$0\" \"$@\"'";
        command += std::string(" '") + argv[0] + "'";
        for (int i = 1; i < argc; ++i) command += std::string(" '") + argv[i] + "'";
        return std::system(command.c_str()) == 0 ? 0 : 1;
    }
    const Bench::TemporaryHome home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Painting and the look as the application sets them up at its start (main does the
    // same): fills stay on the main thread, the style draws the window, its scroll bars included.
    MainThreadFills::install();
    QApplication app(argc, argv);
    Appearance::shared().install();
    benchmark::Initialize(&argc, argv);
    Bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    const double start = recorder.milliseconds("StartupFullArchive"), bare = recorder.milliseconds("BareReadDecode");
    if (start > 0 && bare > 0)
        std::printf(
            "\nstart-up with a full archive %.0f ms vs one thread's read + decode %.0f ms = %.2fx (goal: at most 1x)\n",
            start, bare, start / bare);
    std::printf("receive buffer asked for: %d bytes (rmem_max), the floor %d\n", Receiver::wantedBuffer(),
                Receiver::receiveBuffer);
    benchmark::Shutdown();
}
