#include "TraceCore/CriticalPath.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace TraceCore {

namespace {

struct Item {
    std::size_t step;
    double lo;
    double hi;
};

constexpr std::size_t none = static_cast<std::size_t>(-1);

// The parent step of every step, by index. The steps come depth-first, so a step's parent
// is the last earlier step one level up; a step whose parent id says otherwise is looked
// up by id.
std::vector<std::size_t> parents(const std::vector<Step>& steps) {
    std::vector<std::size_t> parent(steps.size(), none);
    std::vector<std::size_t> open;  // the last step seen at each depth
    std::unordered_map<std::string_view, std::size_t> byId;
    bool indexed = false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto depth = static_cast<std::size_t>(std::max<std::int64_t>(steps[i].depth, 0));
        if (open.size() <= depth) open.resize(depth + 1, none);
        open[depth] = i;
        if (i == 0) continue;  // the root is nobody's child
        const auto& id = steps[i].span().parent;
        if (!id) continue;
        if (depth > 0 && open[depth - 1] != none && steps[open[depth - 1]].id() == id->view()) {
            parent[i] = open[depth - 1];
            continue;
        }
        if (!indexed) {
            byId.reserve(steps.size());
            for (std::size_t j = 0; j < steps.size(); ++j) byId.emplace(steps[j].id(), j);
            indexed = true;
        }
        if (const auto found = byId.find(id->view()); found != byId.end()) parent[i] = found->second;
    }
    return parent;
}

}  // namespace

CriticalPath::CriticalPath(const Trace& trace) {
    const auto& steps = trace.steps();
    const Span& root = trace.root();
    const double rootEnd = root.start + root.duration;

    // Children of every step in step order, as ranges of one flat list.
    const auto parent = parents(steps);
    std::vector<std::size_t> childStart(steps.size() + 1, 0);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (parent[i] != none) ++childStart[parent[i] + 1];
    }
    for (std::size_t i = 0; i < steps.size(); ++i) childStart[i + 1] += childStart[i];
    std::vector<std::size_t> children(childStart.back());
    {
        std::vector<std::size_t> fill(childStart.begin(), childStart.end() - 1);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (parent[i] != none) children[fill[parent[i]]++] = i;
        }
    }

    // Every step is examined at most once and only its own examination appends its
    // segments, so each step's segments are one run of this flat list.
    std::vector<Segment> segments;
    std::vector<std::pair<std::size_t, std::size_t>> owned(steps.size(), {0, 0});
    // An explicit work list: a chain of 2000 nested spans must not exhaust the stack.
    std::vector<Item> work;
    if (!steps.empty()) work.push_back({0, root.start, rootEnd});
    while (!work.empty()) {
        const Item item = work.back();
        work.pop_back();
        if (!(item.lo < item.hi)) continue;
        const std::size_t examined = item.step;
        const std::size_t first = segments.size();

        std::size_t holder = examined;
        double mark = item.lo;
        double reach = item.lo;
        const auto give = [&](double from, double to) {
            if (holder == examined) {
                segments.push_back({from, to});
            } else {
                work.push_back({holder, from, to});
            }
        };
        for (std::size_t k = childStart[examined]; k < childStart[examined + 1]; ++k) {
            const std::size_t child = children[k];
            const Span& span = steps[child].span();
            const double s = std::max(item.lo, span.start);
            const double e = std::min(item.hi, span.start + span.duration);
            if (e <= s) continue;
            if (s < reach) overlaps_ = true;
            if (e <= reach) continue;
            const double cut = std::min(s, reach);
            if (cut > mark) {
                give(mark, cut);
                mark = cut;
            }
            if (s > mark) {
                segments.push_back({mark, s});
                mark = s;
            }
            holder = child;
            reach = e;
        }
        if (reach > mark) {
            give(mark, reach);
            mark = reach;
        }
        if (item.hi > mark) segments.push_back({mark, item.hi});
        owned[examined] = {first, segments.size()};
    }

    // Step order, then by first interval; stable, so equal starts keep step order.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (owned[i].second > owned[i].first) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return segments[owned[a].first].start < segments[owned[b].first].start;
    });
    entries_.reserve(order.size());
    for (const std::size_t i : order) {
        const auto from = segments.begin() + static_cast<std::ptrdiff_t>(owned[i].first);
        const auto to = segments.begin() + static_cast<std::ptrdiff_t>(owned[i].second);
        double time = 0;
        for (auto it = from; it != to; ++it) time += it->duration();
        entries_.push_back(Entry{steps[i], std::vector<Segment>(from, to), time});
    }

    dominant_ = entries_.size();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (dominant_ == entries_.size() || entries_[i].time > entries_[dominant_].time) dominant_ = i;
    }

    for (std::size_t i = 1; i < steps.size(); ++i) {
        if (steps[i].span().start >= rootEnd) ++outsideResponse_;
    }
}

}  // namespace TraceCore
