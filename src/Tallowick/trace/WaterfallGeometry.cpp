#include "trace/WaterfallGeometry.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

using TraceCore::Kind;
using TraceCore::Step;

std::vector<Branch> Branch::tree(const std::vector<Step>& steps) {
    // Each parent's last child in step order: a later child overwrites an earlier one.
    std::unordered_map<std::string_view, std::string_view> last;
    last.reserve(steps.size());
    for (const Step& step : steps)
        if (const auto& parent = step.span().parent) last[parent->view()] = step.id();

    std::vector<Branch> rows;
    rows.reserve(steps.size());
    Guides open;
    for (const Step& step : steps) {
        const auto level = step.depth - 1;
        open.keepBelow(static_cast<int>(std::clamp<std::int64_t>(level, -1, Guides::count)));
        const auto& parent = step.span().parent;
        if (parent && level >= 0 && level < Guides::count) {
            const auto found = last.find(parent->view());
            if (found != last.end() && found->second != step.id()) open.insert(static_cast<int>(level));
        }
        rows.push_back(Branch{step, open});
    }
    return rows;
}

std::vector<Branch> Branch::ranked(const std::vector<Step>& steps) {
    std::vector<Branch> rows;
    rows.reserve(steps.size());
    for (const Step& step : steps) rows.push_back(Branch{step, {}});
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Branch& a, const Branch& b) { return a.step.exclusive > b.step.exclusive; });
    return rows;
}

namespace WaterfallGeometry {

double labels(double width) noexcept { return std::min(std::max(width * 0.355, 266.0), 405.0); }

double track(double width) noexcept { return std::max(width - labels(width) - 136, minimumTrack); }

double content(double width) noexcept { return 2 * inset + labels(width) + track(width) + timeColumn; }

bool compact(double height, std::size_t rows) noexcept {
    // Whole numbers: 45 is the tallest row, 44 the header band, the rule and both list insets.
    const double full = static_cast<double>(rows) * 45 + 44;
    return height < 465 && height < full;
}

double total(double extent) noexcept { return std::max(1.0, extent); }

double rowHeight(Kind kind, bool ranking, bool compact) noexcept {
    if (compact) return 23;
    if (ranking || kind == Kind::request) return 45;
    return 34;
}

double gridX(double width, int index) noexcept { return std::round(width * index * 0.25); }

std::vector<Tick> ticks(double track) {
    std::vector<Tick> out;
    const auto add = [&](int i) {
        if (i == 0) out.push_back({0, 0, Align::leading});
        else if (i == 4) out.push_back({4, track - rulerLabel, Align::trailing});
        else out.push_back({i, track * i * 0.25 - rulerLabel / 2, Align::centre});
    };
    if (track > 300)
        for (int i = 0; i <= 4; ++i) add(i);
    else
        for (int i : {0, 2, 4}) add(i);
    return out;
}

std::optional<double> cursorOffset(double x, double left, double width) noexcept {
    if (x >= left && x <= left + width) return x - left;
    return std::nullopt;
}

std::optional<std::size_t> moveSelection(const std::vector<Branch>& rows, std::string_view selected, int delta) {
    if (rows.empty()) return std::nullopt;
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const Branch& r) { return r.id() == selected; });
    if (found == rows.end()) return std::nullopt;
    const auto index = static_cast<std::int64_t>(found - rows.begin()) + delta;
    return static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(rows.size()) - 1));
}

}  // namespace WaterfallGeometry

double Lane::value() const noexcept { return ranking ? row->step.exclusive : span().duration; }

double Lane::height() const noexcept { return WaterfallGeometry::rowHeight(span().kind, ranking, compact); }

std::string Lane::name() const {
    if (span().kind == Kind::http && row->step.destination) return "Call " + *row->step.destination;
    return span().name.str();
}

double Lane::indent() const noexcept {
    if (ranking) return 0;
    return static_cast<double>(std::min<std::int64_t>(std::max<std::int64_t>(row->step.depth, 0), 5)) * indentStep();
}

bool Lane::boldName() const noexcept { return selected || span().kind == Kind::request; }

bool Lane::monospacedName() const noexcept { return span().kind == Kind::request || span().kind == Kind::sql; }

bool Lane::showsApp() const noexcept { return !compact && (span().kind == Kind::request || ranking); }

std::optional<std::string> Lane::badge() const {
    if (!span().failed()) return std::nullopt;
    if (*span().status == 0) return "Failed";
    return std::to_string(*span().status);
}

double Lane::barX() const noexcept {
    if (ranking) return 0;
    return std::min(std::max((span().start - start) * width / total, 0.0), width - 3);
}

double Lane::barWidth() const noexcept {
    if (ranking) return std::min(std::max(width * row->step.exclusive / total, 3.0), width);
    return std::min(std::max(width * span().duration / total, 3.0), width - barX());
}

double Lane::barHeight() const noexcept {
    if (compact) return 11;
    return selected ? 16 : 13;
}

std::vector<WaterfallGeometry::PathElement> Lane::guides() const {
    using WaterfallGeometry::PathElement;
    using Verb = PathElement::Verb;
    std::vector<PathElement> path;
    const auto depth = row->step.depth;
    if (ranking || depth <= 0) return path;
    const double h = height();
    const int levels = static_cast<int>(std::min<std::int64_t>(depth, 5));
    for (int i = 0; i < levels; ++i) {
        const double x = i * indentStep() + 8;
        if (row->guides.contains(i)) {
            path.push_back({Verb::move, x, 0});
            path.push_back({Verb::line, x, h});
        }
        if (i == levels - 1) {
            // The row's own connector: down to just above the middle, then a rounded elbow.
            path.push_back({Verb::move, x, 0});
            path.push_back({Verb::line, x, h / 2 - 5});
            path.push_back({Verb::quad, x + 5, h / 2, x, h / 2});
            path.push_back({Verb::line, x + elbow(), h / 2});
        }
    }
    return path;
}
