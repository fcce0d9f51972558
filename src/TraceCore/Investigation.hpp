#pragma once
// The diagnosis of one trace: its critical path, its findings with the comparison
// against earlier runs of the same route, and one suggested check.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TraceCore/CriticalPath.hpp"
#include "TraceCore/Insights.hpp"
#include "TraceCore/Trace.hpp"

namespace TraceCore {

class Investigation {
public:
    // `history` in any order, the trace itself allowed; `budget` is the default request
    // budget in milliseconds.
    Investigation(const Trace& trace, const std::vector<Trace>& history, std::int64_t budget);

    const CriticalPath& path() const noexcept { return path_; }
    // Errors first, then by time on the response path, largest first.
    const std::vector<Finding>& findings() const noexcept { return findings_; }
    // Median root duration of the recent runs, in microseconds.
    const std::optional<double>& priorMedian() const noexcept { return priorMedian_; }
    // The recent runs: up to 20 newest earlier successful runs of the route.
    std::int64_t priorCount() const noexcept { return priorCount_; }
    // The newest earlier run at another commit of one of the trace's projects.
    const std::optional<Trace>& previousRevision() const noexcept { return previousRevision_; }
    const Trace& trace() const noexcept { return trace_; }
    const std::string& advice() const noexcept { return advice_; }

    // Figures, flags and finding categories only: no route, span, host or query names.
    std::string modelFacts() const;

    static constexpr std::size_t recentRuns = 20;

private:
    CriticalPath path_;
    std::vector<Finding> findings_;
    std::optional<double> priorMedian_;
    std::int64_t priorCount_ = 0;
    std::optional<Trace> previousRevision_;
    Trace trace_;
    std::string advice_;
};

}  // namespace TraceCore
