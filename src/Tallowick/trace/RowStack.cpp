#include "trace/RowStack.hpp"

#include <algorithm>

RowStack::RowStack(const std::vector<double>& heights, Insets insets, double gap) : insets_(insets), gap_(gap) {
    tops_.reserve(heights.size() + 1);
    double y = insets.top;
    tops_.push_back(y);
    for (double h : heights) tops_.push_back(y += h + gap);
}

RowStack RowStack::uniform(std::size_t count, double height, Insets insets, double gap) {
    RowStack stack({}, insets, gap);
    stack.tops_.reserve(count + 1);
    for (std::size_t row = 1; row <= count; ++row) stack.tops_.push_back(insets.top + double(row) * (height + gap));
    return stack;
}

double RowStack::extent() const noexcept {
    if (size() == 0) return insets_.top + insets_.bottom;
    return tops_.back() - gap_ + insets_.bottom;
}

std::optional<std::size_t> RowStack::at(double y) const noexcept {
    if (size() == 0 || y < tops_.front() || y >= tops_.back()) return std::nullopt;
    const auto row = static_cast<std::size_t>(std::upper_bound(tops_.begin(), tops_.end(), y) - tops_.begin()) - 1;
    if (y >= bottom(row)) return std::nullopt;
    return row;
}

std::pair<std::size_t, std::size_t> RowStack::span(double y0, double y1) const noexcept {
    const std::size_t n = size();
    if (n == 0 || y1 <= y0) return {0, 0};
    // First row whose bottom lies below y0, then the first row whose top is at or past y1.
    const auto first = std::upper_bound(tops_.begin() + 1, tops_.end(), y0 + gap_) - (tops_.begin() + 1);
    const auto last = std::lower_bound(tops_.begin(), tops_.end() - 1, y1) - tops_.begin();
    const auto a = std::min<std::size_t>(static_cast<std::size_t>(first), n);
    const auto b = std::min<std::size_t>(static_cast<std::size_t>(last), n);
    return {a, std::max(a, b)};
}

double scrollTarget(double top, double height, double current, double viewport, double maximum,
                    ScrollAnchor anchor) noexcept {
    double target = current;
    if (anchor == ScrollAnchor::centre) target = top + height / 2 - viewport / 2;
    else if (top < current || height > viewport) target = top;
    else if (top + height > current + viewport) target = top + height - viewport;
    return std::clamp(target, 0.0, std::max(0.0, maximum));
}
