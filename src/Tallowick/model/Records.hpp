#pragma once
// The operation records the analysis pages are computed from: plain values over the
// captured traces, Qt Core only, so they can be checked and timed without a window.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "TraceCore/Trace.hpp"

// One operation of a captured trace. The texts and the step belong to the `Records` it
// came from and stay valid while that lives.
struct Record {
    std::string_view trace;  // Trace::id
    std::string_view route;  // the trace's route text, root app · root name
    const TraceCore::Step* step = nullptr;

    const TraceCore::Span& span() const noexcept { return step->span(); }
    // The trace id followed directly by the span id.
    std::string id() const;
};

// Every step of every trace, traces in the given order, steps in trace order; the root
// step too, whatever its kind, and incomplete or failed traces as well. Owns the traces
// its records point into, so it moves but does not copy.
class Records {
public:
    Records() = default;
    explicit Records(std::vector<TraceCore::Trace> traces);
    Records(Records&&) noexcept = default;
    Records& operator=(Records&&) noexcept = default;
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    const std::vector<Record>& list() const noexcept { return records_; }
    std::size_t size() const noexcept { return records_.size(); }
    bool empty() const noexcept { return records_.empty(); }
    const Record& operator[](std::size_t index) const noexcept { return records_[index]; }
    auto begin() const noexcept { return records_.begin(); }
    auto end() const noexcept { return records_.end(); }

    const std::vector<TraceCore::Trace>& traces() const noexcept { return traces_; }
    // The route text of each trace, by its position in traces().
    const std::vector<std::string>& routes() const noexcept { return routes_; }

private:
    std::vector<TraceCore::Trace> traces_;
    std::vector<std::string> routes_;
    std::vector<Record> records_;
};
