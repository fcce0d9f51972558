#pragma once
// The compare page's time scale: both waterfalls are drawn on one axis, the longer extent
// of the two traces, each bar placed from its own request's start.
#include "TraceCore/Trace.hpp"

namespace CompareScale {

// The longer extent of the two, microseconds.
double total(const TraceCore::Trace& base, const TraceCore::Trace& candidate);

// A bar on the shared scale: its offset from the bar area's left edge and its width, in
// points, for a bar area `width` points wide. A bar is never thinner than 2 points.
struct Bar {
    double offset = 0;
    double width = 0;
};
Bar bar(const TraceCore::Span& span, double rootStart, double total, double width) noexcept;

}  // namespace CompareScale
