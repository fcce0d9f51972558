// Resident memory of the running application with a full history: the real tallowick,
// offscreen, started on an archive of 500 traces of 2000 spans, beside the same program
// started on an empty archive. The difference over the million spans is what the history
// costs a span, as the system sees it (RSS), allocator overhead and all.
//
// Each copy runs in a network namespace of its own, so that it can take the capture port
// whatever else runs on this machine; it counts as started once it listens there, which it
// does only after the archive has been read into the history.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ArchiveRows.hpp"
#include "Recorder.hpp"
#include "SpanFixtures.hpp"
#include "TraceCore/Archive.hpp"
#include "TraceCore/Json.hpp"

namespace fs = std::filesystem;
using namespace TraceCore;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int traceCount = 500;
constexpr int spanCount = 2000;

// A home of its own for one copy of the application, with or without a full archive.
struct Home {
    fs::path folder;

    explicit Home(bool full) {
        std::string pattern = (fs::temp_directory_path() / "resident-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        folder = pattern;
        const fs::path data = folder / ".local/share/Tallowick";
        fs::create_directories(data);
        fs::create_directories(folder / "runtime");
        fs::permissions(folder / "runtime", fs::perms::owner_all);
        const fs::path file = data / "Traces.sqlite";
        { Archive schema(file); }
        if (full) fill(file);
    }
    ~Home() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    static void fill(const fs::path& file) {
        Bench::fillArchive(file, traceCount, [](int i) {
            return Fixtures::trace(static_cast<std::uint64_t>(i) + 1, spanCount);
        });
    }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// VmRSS in bytes; 0 once the process is gone.
std::size_t resident(pid_t pid) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// Whether the process holds a UDP socket on the capture port (49173 is C015), in its own
// namespace's table.
bool listening(pid_t pid) {
    return readFile("/proc/" + std::to_string(pid) + "/net/udp").find(":C015 ") != std::string::npos;
}

// Starts the application in the given home, waits until it listens and its resident size
// has settled, and returns that size. The copy is ended afterwards.
std::size_t residentOfApplication(const Home& home) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        const std::string homePath = home.folder.string();
        setenv("HOME", homePath.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (homePath + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (homePath + "/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (homePath + "/.cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (homePath + "/runtime").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // unshare and sh exec in turn, so the application keeps this process id.
        execlp("unshare", "unshare", "-rn", "sh", "-c", "ip link set lo up && exec \"$0\"", TALLOWICK_BINARY,
               static_cast<char*>(nullptr));
        _exit(127);
    }
    const Clock::time_point began = Clock::now();
    std::size_t size = 0;
    try {
        while (!listening(pid)) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) throw std::runtime_error("the application ended early");
            if (Clock::now() - began > std::chrono::seconds(120)) throw std::runtime_error("the application never listened");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Settled: no change for a second (work handed to the event loop is done by then).
        Clock::time_point steady = Clock::now();
        size = resident(pid);
        while (Clock::now() - steady < std::chrono::seconds(1) && Clock::now() - began < std::chrono::seconds(150)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::size_t now = resident(pid);
            if (now != size) {
                size = now;
                steady = Clock::now();
            }
        }
    } catch (...) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        throw;
    }
    kill(pid, SIGTERM);
    if (waitpid(pid, nullptr, WNOHANG) != pid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return size;
}

double perSpan = 0;
double fullMegabytes = 0;

void residentPerSpan(benchmark::State& state) {
    static const Home empty(false);
    static const Home full(true);
    for (auto _ : state) {
        const std::size_t baseline = residentOfApplication(empty);
        const std::size_t loaded = residentOfApplication(full);
        perSpan = (static_cast<double>(loaded) - static_cast<double>(baseline)) / (traceCount * spanCount);
        fullMegabytes = static_cast<double>(loaded) / 1048576.0;
        state.counters["B_per_span"] = perSpan;
        state.counters["full_MB"] = fullMegabytes;
        state.counters["empty_MB"] = static_cast<double>(baseline) / 1048576.0;
    }
}
BENCHMARK(residentPerSpan)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    std::printf("\nApplication resident with %d traces of %d spans (%.0f bytes of JSON a span), last run:\n",
                traceCount, spanCount, Fixtures::jsonBytesPerSpan(Fixtures::trace(1, spanCount)));
    std::printf("%-52s %10.0f B/span (%.0f MB in all; goal: under 450 B) %s\n", "history resident per span (RSS)",
                perSpan, fullMegabytes, perSpan < 450 ? "ok" : "OVER");
    benchmark::Shutdown();
}
