// What the provider costs a real Laravel application: the application of the provider's
// test, built twice, once connected by the installer and once not, each copy served by
// PHP's built-in server. Every endpoint is asked of both in turn, 250 times each, and the
// median client latencies are compared; the ratio is printed beside its goal, and for the
// 3000-query request the peak memory above the application's own beside its 1 MB.
//
// The benchmark runs in a network namespace of its own where it can, holding Tallowick's
// port, so that the provider's datagrams go where a running Tallowick would take them and
// never to a real one; it reads them between requests. Both servers share one processor, so
// that neither copy runs on a quieter one.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/TraceCore/LaravelApps.hpp"
#include "tests/TraceCore/PhpSupport.hpp"
#include "tests/TraceCore/ScratchFolder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int pairs = 250;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The two copies served, and the receiver; made once, for every endpoint.
class Stage {
public:
    static Stage& get() {
        static Stage stage;
        return stage;
    }

    // Why nothing can be measured; empty when all is set.
    const std::string& problem() const noexcept { return problem_; }

    // Milliseconds of one request, answered with 200.
    std::optional<double> time(const TraceCoreTests::Server& server, const std::string& path) const {
        const auto started = Clock::now();
        const auto reply = TraceCoreTests::get(server.port(), path);
        const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        if (reply.status != 200) return std::nullopt;
        return elapsed;
    }

    // Reads what the provider sent; the number of datagrams.
    int drain() const {
        int count = 0;
        char buffer[65536];
        while (::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++count;
        return count;
    }

    // The peak memory in bytes that the copy's last 3000-query request noted at its end.
    double peak(const TraceCoreTests::LaravelApp& app) const {
        return std::atof(TraceCoreTests::contents(app.folder / "storage/logs/peak.txt").c_str());
    }

    const TraceCoreTests::Server& with() const { return *with_; }
    const TraceCoreTests::Server& without() const { return *without_; }
    const TraceCoreTests::LaravelApp& connected() const { return connected_; }
    const TraceCoreTests::LaravelApp& plain() const { return plain_; }

private:
    Stage() {
        const auto php = TraceCoreTests::php();
        if (!php) {
            problem_ = "php is not installed; scripts/setup installs it with Laravel";
            return;
        }
        if (const std::string missing = TraceCoreTests::missingPhpParts(*php); !missing.empty()) {
            problem_ = "scripts/setup installs Debian's Laravel, Guzzle and PHP's extensions: " + missing;
            return;
        }
        TraceCoreTests::ownNetwork();
        socket_ = TraceCoreTests::receiver(49173);
        if (socket_ < 0) {
            problem_ = "127.0.0.1:49173 is taken and no network namespace could be made";
            return;
        }
        try {
            connected_ = TraceCoreTests::laravelApp(*php, scratch_ / "with", "APP_NAME=Shop\n", true);
            plain_ = TraceCoreTests::laravelApp(*php, scratch_ / "without", "APP_NAME=Shop\n", false);
        } catch (const std::exception& error) {
            problem_ = error.what();
            return;
        }
        const std::uint16_t first = TraceCoreTests::freePort();
        std::uint16_t second = TraceCoreTests::freePort();
        while (second == first) second = TraceCoreTests::freePort();
        with_ = std::make_unique<TraceCoreTests::Server>(*php, connected_.folder, first);
        without_ = std::make_unique<TraceCoreTests::Server>(*php, plain_.folder, second);
        if (!with_->up() || !without_->up()) {
            problem_ = "php -S did not start: " + with_->log() + without_->log();
            return;
        }
        share();
        // PHP's opcode cache takes no file changed in the last two seconds; then every
        // endpoint is asked until both copies run from the cache.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        for (const char* path : {"/ping", "/lazy", "/queries/300", "/queries/3000"}) {
            for (int round = 0; round < 30; ++round) {
                if (!time(*with_, path) || !time(*without_, path)) {
                    problem_ = std::string("no answer 200 to ") + path + ": " + with_->log() + without_->log();
                    return;
                }
                drain();
            }
        }
        // Loopback datagrams are queued by the time the answer is read.
        if (!time(*with_, "/ping") || drain() == 0) problem_ = "the connected copy sends no spans";
    }
    ~Stage() {
        with_.reset();
        without_.reset();
        if (socket_ >= 0) ::close(socket_);
    }

    // Both servers on the last processor this program may use, the program on another.
    void share() const {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
        int last = -1, other = -1;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed)) continue;
            other = last;
            last = cpu;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(last, &one);
        ::sched_setaffinity(with_->pid(), sizeof one, &one);
        ::sched_setaffinity(without_->pid(), sizeof one, &one);
        CPU_ZERO(&one);
        CPU_SET(other, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }

    std::string problem_;
    TraceCoreTests::ScratchFolder scratch_;
    int socket_ = -1;
    TraceCoreTests::LaravelApp connected_, plain_;
    std::unique_ptr<TraceCoreTests::Server> with_, without_;
};

void providerCost(benchmark::State& state, const char* path, double goal, bool memory) {
    Stage& stage = Stage::get();
    if (!stage.problem().empty()) {
        state.SkipWithError(stage.problem().c_str());
        return;
    }
    for (auto _ : state) {
        std::vector<double> with, without;
        for (int pair = 0; pair < pairs; ++pair) {
            // Alternating which copy goes first, so that neither always follows the other.
            const bool connectedFirst = pair % 2 == 1;
            const auto first = stage.time(connectedFirst ? stage.with() : stage.without(), path);
            const auto second = stage.time(connectedFirst ? stage.without() : stage.with(), path);
            stage.drain();
            if (!first || !second) {
                state.SkipWithError((std::string("no answer 200 to ") + path).c_str());
                return;
            }
            with.push_back(connectedFirst ? *first : *second);
            without.push_back(connectedFirst ? *second : *first);
        }
        const double withMs = median(with);
        const double withoutMs = median(without);
        state.SetIterationTime(withMs / 1000);
        state.counters["without_ms"] = withoutMs;
        state.counters["with_ms"] = withMs;
        state.counters["ratio"] = withMs / withoutMs;
        state.counters["goal"] = goal;
        if (memory) {
            const double megabyte = 1048576;
            const double peakWith = stage.peak(stage.connected()) / megabyte;
            const double peakWithout = stage.peak(stage.plain()) / megabyte;
            state.counters["peak_with_MB"] = peakWith;
            state.counters["peak_without_MB"] = peakWithout;
            state.counters["peak_above_MB"] = peakWith - peakWithout;
            state.counters["peak_goal_MB"] = 1.0;
        }
    }
}

BENCHMARK_CAPTURE(providerCost, ping, "/ping", 1.05, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(providerCost, lazy_loop_21_queries, "/lazy", 1.08, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(providerCost, queries_300, "/queries/300", 1.25, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(providerCost, queries_3000, "/queries/3000", 1.5, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
