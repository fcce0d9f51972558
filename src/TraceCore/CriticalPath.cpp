#include "TraceCore/CriticalPath.hpp"

#include <algorithm>
#include <unordered_map>

namespace TraceCore {

namespace {

struct Item {
    std::size_t step;
    double lo;
    double hi;
};

}  // namespace

CriticalPath::CriticalPath(const Trace& trace) {
    const auto& steps = trace.steps();
    const Span& root = trace.root();
    const double rootEnd = root.start + root.duration;

    // Children of every step by index, in step order; the root is nobody's child.
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) index.emplace(steps[i].id(), i);
    std::vector<std::vector<std::size_t>> children(steps.size());
    for (std::size_t i = 1; i < steps.size(); ++i) {
        const auto& parent = steps[i].span().parent;
        if (!parent) continue;
        if (const auto found = index.find(parent->view()); found != index.end()) children[found->second].push_back(i);
    }

    std::vector<std::vector<Segment>> segments(steps.size());
    // An explicit work list: a chain of 2000 nested spans must not exhaust the stack.
    std::vector<Item> work;
    if (!steps.empty()) work.push_back({0, root.start, rootEnd});
    while (!work.empty()) {
        const Item item = work.back();
        work.pop_back();
        if (!(item.lo < item.hi)) continue;
        const std::size_t parent = item.step;
        auto& own = segments[parent];

        std::size_t holder = parent;
        double mark = item.lo;
        double reach = item.lo;
        const auto give = [&](double from, double to) {
            if (holder == parent) {
                own.push_back({from, to});
            } else {
                work.push_back({holder, from, to});
            }
        };
        for (const std::size_t child : children[parent]) {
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
                own.push_back({mark, s});
                mark = s;
            }
            holder = child;
            reach = e;
        }
        if (reach > mark) {
            give(mark, reach);
            mark = reach;
        }
        if (item.hi > mark) own.push_back({mark, item.hi});
    }

    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (segments[i].empty()) continue;
        double time = 0;
        for (const Segment& segment : segments[i]) time += segment.duration();
        entries_.push_back(Entry{steps[i], std::move(segments[i]), time});
    }
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return a.intervals.front().start < b.intervals.front().start;
    });

    dominant_ = entries_.size();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (dominant_ == entries_.size() || entries_[i].time > entries_[dominant_].time) dominant_ = i;
    }

    for (std::size_t i = 1; i < steps.size(); ++i) {
        if (steps[i].span().start >= rootEnd) ++outsideResponse_;
    }
}

}  // namespace TraceCore
