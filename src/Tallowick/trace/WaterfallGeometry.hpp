#pragma once
// The waterfall's rows and geometry as plain values: tree-guide levels, column widths, row
// heights, bars, the time <-> pixel scale, hit testing and scroll targets. Nothing here
// knows Qt, so the arithmetic is tested on its own and the widget only paints it.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TraceCore/Trace.hpp"
#include "trace/RowStack.hpp"
#include "trace/ScrollReader.hpp"

// The tree-guide levels drawn through one row: level l is the vertical line at the
// indentation of depth l + 1. Only levels 0 ... 4 exist (deeper rows indent like depth 5).
class Guides {
public:
    static constexpr int count = 5;

    Guides() = default;
    Guides(std::initializer_list<int> levels) {
        for (int level : levels) insert(level);
    }

    bool contains(int level) const noexcept { return level >= 0 && level < count && (bits_ >> level) & 1U; }
    bool empty() const noexcept { return bits_ == 0; }
    void insert(int level) noexcept {
        if (level >= 0 && level < count) bits_ = static_cast<std::uint8_t>(bits_ | (1U << level));
    }
    // Keeps only the levels below `level`; a negative level empties the set.
    void keepBelow(int level) noexcept {
        if (level <= 0) bits_ = 0;
        else if (level < count) bits_ = static_cast<std::uint8_t>(bits_ & ((1U << level) - 1U));
    }
    std::vector<int> levels() const {
        std::vector<int> out;
        for (int level = 0; level < count; ++level)
            if (contains(level)) out.push_back(level);
        return out;
    }

    friend bool operator==(Guides, Guides) = default;

private:
    std::uint8_t bits_ = 0;
};

// One row of the waterfall: a step and the guide levels whose line passes through its row.
struct Branch {
    TraceCore::Step step;
    Guides guides;

    std::string_view id() const noexcept { return step.id(); }

    // Rows in the trace's depth-first order with their guide levels.
    static std::vector<Branch> tree(const std::vector<TraceCore::Step>& steps);
    // Rows by self time, largest first; equal self times keep the trace's order. No guides.
    static std::vector<Branch> ranked(const std::vector<TraceCore::Step>& steps);
};

namespace WaterfallGeometry {

// Side insets, time column, header band + rule, list insets, the tallest row.
inline constexpr double inset = 25;
inline constexpr double timeColumn = 86;
inline constexpr double header = 35;
inline constexpr double rule = 1;
inline constexpr double listInset = 4;
inline constexpr double tallestRow = 45;
inline constexpr double minimumTrack = 80;
inline constexpr double rulerLabel = 65;
inline constexpr double cursorColumn = 80;

// Width of the operation column for a view `width` points wide.
double labels(double width) noexcept;
// Width of the time track; never below 80, so a narrow view scrolls sideways.
double track(double width) noexcept;
// Width of everything a row holds: insets, columns and track.
double content(double width) noexcept;
// Dense rows when the view is low and the rows would not fit at full height.
bool compact(double height, std::size_t rows) noexcept;
// The time axis in microseconds, never below 1.
double total(double extent) noexcept;
double rowHeight(TraceCore::Kind kind, bool ranking, bool compact) noexcept;

// x of quarter line i (0 ... 4) of a track, rounded to whole points, halves away from zero.
double gridX(double width, int index) noexcept;

enum class Align : std::uint8_t { leading, centre, trailing };
struct Tick {
    int index;  // quarter of the axis: 0 ... 4
    double x;   // left edge of the 65-point label box, relative to the track
    Align align;
};
// Five ruler labels on a track wider than 300 points, else the three for 0, 2 and 4.
std::vector<Tick> ticks(double track);

// Time <-> pixel on one track. Times are microseconds since the axis' origin.
struct Scale {
    double width;  // points
    double total;  // microseconds, at least 1

    double x(double time) const noexcept { return time * width / total; }
    double time(double x) const noexcept { return x * total / width; }
};

// The cursor's distance from the track's left edge, or nothing when x is beside the track.
std::optional<double> cursorOffset(double x, double left, double width) noexcept;

// The waterfall's rows: stacked with no gap, the list's inset above the first and below
// the last.
struct RowStack : ::RowStack {
    explicit RowStack(const std::vector<double>& heights) : ::RowStack(heights, {listInset, listInset}) {}
};

using Anchor = ScrollAnchor;
using ::scrollTarget;

// The row the up (-1) or down (+1) key moves to from the row whose id is `selected`, clamped
// to the first and last rows; nothing without rows or when `selected` names no row.
std::optional<std::size_t> moveSelection(const std::vector<Branch>& rows, std::string_view selected, int delta);

// One segment of a tree-guide path, relative to the operation column's top-left corner.
struct PathElement {
    enum class Verb : std::uint8_t { move, line, quad } verb;
    double x, y;
    double cx = 0, cy = 0;  // control point of a quadratic curve

    friend bool operator==(const PathElement&, const PathElement&) = default;
};

}  // namespace WaterfallGeometry

// The inputs of one row as the waterfall builds it, and what follows from them.
struct Lane {
    const Branch* row = nullptr;
    bool selected = false;
    bool ranking = false;
    double labels = 0;  // operation column
    double width = 0;   // time track
    double total = 1;   // axis length, microseconds
    double start = 0;   // axis origin, microseconds since 1970
    bool compact = false;
    bool focused = false;
    bool hovering = false;

    const TraceCore::Span& span() const noexcept { return row->step.span(); }
    // Self time when ranking, else the span's duration.
    double value() const noexcept;
    double height() const noexcept;
    // "Call <destination>" for an answered HTTP call, else the span's name.
    std::string name() const;
    bool narrow() const noexcept { return labels < 290; }
    double indentStep() const noexcept { return narrow() ? 14 : 18; }
    double elbow() const noexcept { return narrow() ? 5 : 7; }
    double nameSize() const noexcept { return narrow() ? 11.5 : 12.5; }
    // Leading inset of the operation column.
    double indent() const noexcept;
    bool boldName() const noexcept;
    bool monospacedName() const noexcept;
    bool showsApp() const noexcept;
    // "Failed" for status 0, the status for 400 and above, nothing otherwise.
    std::optional<std::string> badge() const;

    bool hasBar() const noexcept { return value() > 0; }
    double barX() const noexcept;
    double barWidth() const noexcept;
    double barHeight() const noexcept;

    // The tree guides of this row as one path (empty in ranking mode and at depth 0).
    std::vector<WaterfallGeometry::PathElement> guides() const;
};
