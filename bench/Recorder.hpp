#pragma once
// The figure of every benchmark, kept so that it can be printed beside the limit it is
// measured against once the run is over: the median of repeated runs, else the one run,
// as real time per iteration in nanoseconds. A run is known by its benchmark's name and
// arguments ("PaintList/500"), without the run options ("/real_time", "/iterations:5").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace Bench {

class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            times_[name] = run.GetAdjustedRealTime() * multiplier(run.time_unit);
        }
    }

    // Nanoseconds; 0 for a benchmark that did not run.
    double time(const std::string& name) const {
        const auto found = times_.find(name);
        return found == times_.end() ? 0 : found->second;
    }
    double microseconds(const std::string& name) const { return time(name) / 1e3; }
    double milliseconds(const std::string& name) const { return time(name) / 1e6; }

    // "figure vs limit = ratio (goal: at most …)", in microseconds.
    void ratio(const char* what, const std::string& figure, const std::string& limit, double goal) const {
        const double a = time(figure), b = time(limit);
        if (a <= 0 || b <= 0) return;
        std::printf("%-52s %10.1f us vs %8.1f us = %5.2fx (goal: at most %gx) %s\n", what, a / 1e3, b / 1e3, a / b,
                    goal, a / b <= goal ? "ok" : "OVER");
    }

private:
    static double multiplier(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kSecond: return 1e9;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kMicrosecond: return 1e3;
        default: return 1;
        }
    }
    std::map<std::string, double> times_;
};

}  // namespace Bench
