#pragma once
// An estimate of what the response of a trace was waiting for: every instant of the
// root's window goes to exactly one step, passed down the tree to the child holding it,
// where among siblings running at once the one finishing last takes over from its start.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "TraceCore/Trace.hpp"

namespace TraceCore {

class CriticalPath {
public:
    struct Segment {
        double start = 0;
        double end = 0;

        double duration() const noexcept { return end - start; }
        friend bool operator==(const Segment&, const Segment&) = default;
    };

    struct Entry {
        Step step;
        std::vector<Segment> intervals;  // ascending, never overlapping, at least one
        double time = 0;                 // sum of the intervals' durations

        std::string_view id() const noexcept { return step.id(); }
    };

    explicit CriticalPath(const Trace& trace);

    // One entry per step that received time, by the start of its first interval.
    const std::vector<Entry>& entries() const noexcept { return entries_; }
    // The entry with the largest time (the earliest on ties); null without entries.
    const Entry* dominant() const noexcept {
        return dominant_ < entries_.size() ? &entries_[dominant_] : nullptr;
    }
    // Some step started while an earlier sibling on the path was still running.
    bool overlaps() const noexcept { return overlaps_; }
    // Steps other than the root that start at or after the root's end.
    std::int64_t outsideResponse() const noexcept { return outsideResponse_; }

private:
    std::vector<Entry> entries_;
    std::size_t dominant_ = 0;  // entries_.size() when there is none
    bool overlaps_ = false;
    std::int64_t outsideResponse_ = 0;
};

}  // namespace TraceCore
