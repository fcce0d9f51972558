#pragma once
// Per-trace findings and the statistics shared by every analysis: nearest-rank
// percentiles and the check of each operation's latest run against its usual time.
#include <string>
#include <vector>

#include "TraceCore/Trace.hpp"

namespace TraceCore {

// One short, checkable remark about one span of one trace. Made by `Trace::findings`
// and `Stats::regressions` only.
struct Finding {
    std::string trace;
    std::string span;
    std::string title;
    std::string detail;
    bool error = false;

    // Identity in lists: trace, span and title with nothing between them.
    std::string id() const { return trace + span + title; }

    friend bool operator==(const Finding&, const Finding&) = default;
};

namespace Stats {

// Nearest rank: the value at ceil(n × p) − 1 of the sorted values, p limited to 0...1
// (not a number counts as 0); 0 for no values.
double percentile(std::vector<double> values, double p);

// "Slower than usual" for every operation (project key, route key) whose latest
// successful run exceeds the median of up to 20 runs before it by half and by 50 ms.
// Ordered by trace id.
std::vector<Finding> regressions(const std::vector<Trace>& traces);

}  // namespace Stats

}  // namespace TraceCore
