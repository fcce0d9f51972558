#pragma once
// A vertical stack of painted rows as plain values: where each row lies in the content,
// which row a content y falls on, the rows that meet a band, and the scroll value that
// brings a row into view. Nothing here knows Qt; the row lists paint and scroll with it.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "trace/ScrollReader.hpp"

// Rows by prefix sums, with an inset above the first and below the last and an equal gap
// between two rows, which belongs to neither.
class RowStack {
public:
    struct Insets {
        double top = 0;
        double bottom = 0;
    };

    RowStack() = default;
    RowStack(const std::vector<double>& heights, Insets insets, double gap = 0);
    // `count` rows of one height.
    static RowStack uniform(std::size_t count, double height, Insets insets, double gap = 0);

    std::size_t size() const noexcept { return tops_.empty() ? 0 : tops_.size() - 1; }
    double top(std::size_t row) const noexcept { return tops_[row]; }
    double bottom(std::size_t row) const noexcept { return tops_[row + 1] - gap_; }
    double height(std::size_t row) const noexcept { return bottom(row) - top(row); }
    // Rows, gaps and both insets.
    double extent() const noexcept;
    // The row under content y, or nothing in the insets, the gaps and beyond the rows.
    std::optional<std::size_t> at(double y) const noexcept;
    // Rows [first, last) that meet the band [y0, y1).
    std::pair<std::size_t, std::size_t> span(double y0, double y1) const noexcept;

private:
    // size + 1 entries: each row's top, then where a row after the last would start.
    std::vector<double> tops_;
    Insets insets_;
    double gap_ = 0;
};

// The scroll value that brings [top, top + height) into a viewport of `viewport` points at
// scroll value `current`: the least movement for no anchor (nothing when it is already in
// view, its top when it is taller than the viewport), the row's middle at the viewport's
// middle for centre; clamped to 0 ... maximum.
double scrollTarget(double top, double height, double current, double viewport, double maximum,
                    ScrollAnchor anchor) noexcept;
