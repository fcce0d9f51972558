#include "model/CompareScale.hpp"

#include <algorithm>

namespace CompareScale {

double total(const TraceCore::Trace& base, const TraceCore::Trace& candidate) {
    return std::max(base.extent(), candidate.extent());
}

Bar bar(const TraceCore::Span& span, double rootStart, double total, double width) noexcept {
    const double scale = width / std::max(1.0, total);
    return Bar{std::max(0.0, span.start - rootStart) * scale, std::max(2.0, span.duration * scale)};
}

}  // namespace CompareScale
