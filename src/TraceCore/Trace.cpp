#include "TraceCore/Trace.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "TraceCore/Text.hpp"
#include "TraceCore/TraceData.hpp"

namespace TraceCore {

namespace {

constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

bool owns(Kind kind) noexcept { return kind == Kind::request || kind == Kind::job; }

// Dense numbers for the distinct ids of one build, so the children, visited and owned
// tables below are plain arrays.
class IdNumbers {
    // Defined ahead of its uses, which deduce its type.
    auto matching(std::string_view id) const noexcept {
        return [this, id](std::uint32_t entry) { return keys_[entry - 1] == id; };
    }

public:
    explicit IdNumbers(std::size_t count) : slots_(count) { keys_.reserve(count); }

    std::uint32_t intern(std::string_view id) {
        std::uint32_t& slot = slots_.place(TextHash{}(id), matching(id));
        if (slot == 0) {
            keys_.push_back(id);
            slot = static_cast<std::uint32_t>(keys_.size());
            slots_.added([this](std::uint32_t entry) { return TextHash{}(keys_[entry - 1]); });
        }
        return slot - 1;
    }

    std::uint32_t find(std::string_view id) const noexcept {
        const std::uint32_t* slot = slots_.find(TextHash{}(id), matching(id));
        return slot ? *slot - 1 : none;
    }

    std::size_t size() const noexcept { return keys_.size(); }

private:
    OpenTable<std::uint32_t> slots_;  // number + 1; 0 is empty
    std::vector<std::string_view> keys_;
};

// The distinct application names in order of first occurrence. Names compare by
// canonical equivalence; ASCII names (what senders write) only ever need byte equality.
class AppList {
public:
    void add(const SharedText& app) {
        if (last_ && *last_ == app) return;
        if (exact_.count(app) != 0) {
            last_ = &app;
            return;
        }
        const bool ascii = Text::ascii(app);
        if (!ascii || !foreign_.empty()) {
            for (std::size_t index = 0; index < apps_.size(); ++index) {
                if (ascii && !foreign_[index]) continue;  // ASCII against ASCII was settled above
                if (Text::canonicallyEqual(apps_[index], app)) {
                    exact_.insert(app);
                    last_ = &app;
                    return;
                }
            }
        }
        if (!ascii && foreign_.empty()) foreign_.assign(apps_.size(), false);
        if (!foreign_.empty()) foreign_.push_back(!ascii);
        apps_.push_back(app.str());
        exact_.insert(app);
        last_ = &app;
    }

    std::vector<std::string> take() { return std::move(apps_); }

private:
    std::vector<std::string> apps_;
    std::vector<bool> foreign_;  // per app: not ASCII; empty while every app is ASCII
    std::unordered_set<std::string_view> exact_;
    const SharedText* last_ = nullptr;
};

std::size_t decimalLength(std::int64_t value) noexcept {
    std::size_t length = value < 0 ? 2 : 1;
    for (auto rest = value < 0 ? -(value / 10) : value / 10; rest != 0; rest /= 10) ++length;
    return length;
}

void appendStatus(std::string& out, const std::optional<std::int64_t>& status) {
    if (!status) return;
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, *status);
    out.append(digits, result.ptr);
}

// The revisions of the input, then every span's app, name and status, in input order.
// Sized exactly first: a history keeps one of these for each of its traces.
std::string searchText(const std::vector<SpanRef>& input) {
    std::vector<std::string> labels;
    std::size_t length = 1;
    for (const SpanRef& span : input) {
        length += span->app.size() + span->name.size() + 3;
        if (span->status) length += decimalLength(*span->status);
        if (span->extra().revision) {
            labels.push_back(span->extra().revision->label());
            length += labels.back().size() + span->extra().revision->commit.size() + 2;
        }
    }
    std::string text;
    text.reserve(length);
    for (std::size_t index = 0, label = 0; index < input.size(); ++index) {
        const Span& span = *input[index];
        if (!span.extra().revision) continue;
        if (label != 0) text += ' ';
        text += labels[label++];
        text += ' ';
        text += span.extra().revision->commit;
    }
    text += ' ';
    bool first = true;
    for (const SpanRef& span : input) {
        if (!first) text += ' ';
        first = false;
        text += span->app;
        text += ' ';
        text += span->name;
        text += ' ';
        appendStatus(text, span->status);
    }
    return text;
}

// Positions of the input in build order: by start, then id, then input position (which
// makes the sort stable). Small keys are sorted, not spans. A start that is not a number
// sorts last instead of breaking the order.
std::vector<std::uint32_t> buildOrder(const std::vector<SpanRef>& input) {
    struct Key {
        double start;
        std::uint32_t index;
    };
    const std::size_t count = input.size();
    std::vector<Key> keys(count);
    for (std::size_t index = 0; index < count; ++index) {
        const double start = input[index]->start;
        keys[index] = {std::isnan(start) ? std::numeric_limits<double>::infinity() : start,
                       static_cast<std::uint32_t>(index)};
    }
    std::sort(keys.begin(), keys.end(), [&input](const Key& a, const Key& b) {
        if (a.start != b.start) return a.start < b.start;
        const int order = input[a.index]->id.view().compare(input[b.index]->id.view());
        if (order != 0) return order < 0;
        return a.index < b.index;
    });
    std::vector<std::uint32_t> order(count);
    for (std::size_t position = 0; position < count; ++position) order[position] = keys[position].index;
    return order;
}

// The root's sorted position: a parentless request, else a parentless job, else any
// request or job. The caller has made sure there is one.
std::size_t chooseRoot(const std::vector<const Span*>& sorted) {
    const std::size_t count = sorted.size();
    std::size_t parentlessJob = count, anyOwner = count;
    for (std::size_t position = 0; position < count; ++position) {
        const Span& span = *sorted[position];
        if (!owns(span.kind)) continue;
        if (anyOwner == count) anyOwner = position;
        if (span.parent) continue;
        if (span.kind == Kind::request) return position;
        if (parentlessJob == count) parentlessJob = position;
    }
    return parentlessJob != count ? parentlessJob : anyOwner;
}

// The distinct ids of the sorted spans, numbered densely, and the children of each id
// (the spans whose parent it is) as sorted positions, in sorted order.
class Children {
public:
    explicit Children(const std::vector<const Span*>& sorted) : ids_(sorted.size()), number_(sorted.size()) {
        const std::size_t count = sorted.size();
        for (std::size_t position = 0; position < count; ++position)
            number_[position] = ids_.intern(sorted[position]->id.view());
        const std::size_t distinct = ids_.size();
        std::vector<std::uint32_t> parentNumber(count, none);
        first_.assign(distinct + 1, 0);
        for (std::size_t position = 0; position < count; ++position) {
            const Span& span = *sorted[position];
            if (!span.parent) continue;
            const std::uint32_t parent = ids_.find(span.parent->view());
            parentNumber[position] = parent;
            if (parent != none) ++first_[parent + 1];
        }
        for (std::size_t id = 0; id < distinct; ++id) first_[id + 1] += first_[id];
        positions_.resize(first_[distinct]);
        std::vector<std::uint32_t> fill(first_.begin(), first_.end() - 1);
        for (std::size_t position = 0; position < count; ++position)
            if (parentNumber[position] != none)
                positions_[fill[parentNumber[position]]++] = static_cast<std::uint32_t>(position);
    }

    std::size_t distinct() const noexcept { return ids_.size(); }
    // The id number of the span at a sorted position.
    std::uint32_t number(std::size_t position) const noexcept { return number_[position]; }
    const std::uint32_t* begin(std::uint32_t id) const noexcept { return positions_.data() + first_[id]; }
    const std::uint32_t* end(std::uint32_t id) const noexcept { return positions_.data() + first_[id + 1]; }

private:
    IdNumbers ids_;
    std::vector<std::uint32_t> number_;
    std::vector<std::uint32_t> first_;  // per id number: where its children begin
    std::vector<std::uint32_t> positions_;
};

struct OwnTime {
    double exclusive;
    std::optional<std::string> destination;  // the app of the first child request
};

// Children may overlap each other or stick out of the span: each instant of the span
// counts as covered once.
OwnTime ownTime(const Span& span, const std::uint32_t* begin, const std::uint32_t* end,
                const std::vector<const Span*>& sorted) {
    OwnTime result{span.duration, std::nullopt};
    if (begin == end) return result;
    const double spanEnd = span.end();
    double reach = span.start, covered = 0;
    for (const std::uint32_t* child = begin; child != end; ++child) {
        const Span& other = *sorted[*child];
        const double clippedEnd = std::min(spanEnd, other.end());
        const double clippedStart = std::max(reach, other.start);
        covered += std::max(clippedEnd - clippedStart, 0.0);
        reach = std::max(reach, clippedEnd);
        if (!result.destination && other.kind == Kind::request) result.destination = other.app;
    }
    result.exclusive = std::max(span.duration - covered, 0.0);
    return result;
}

struct Walk {
    std::vector<std::uint32_t> owned;  // per id number: the steps it owns
    AppList apps;
    double latestEnd = -std::numeric_limits<double>::infinity();
};

// Depth-first pre-order from the root, with an explicit stack: a chain of 2000 nested
// spans needs no deep recursion, and the visited set ends duplicates and cycles of
// parents. Appends the steps to the build and counts its queries and calls.
Walk walk(Trace::Data& data, const std::vector<SpanRef>& input, const std::vector<std::uint32_t>& order,
          const std::vector<const Span*>& sorted, const Children& children, std::size_t root) {
    struct Entry {
        std::uint32_t position;
        std::uint32_t parentStep;
        std::int64_t depth;
    };
    std::vector<Entry> stack;
    stack.reserve(64);
    stack.push_back({static_cast<std::uint32_t>(root), none, 0});
    std::vector<bool> visited(children.distinct(), false);
    std::vector<std::uint32_t> ownerOfStep;
    ownerOfStep.reserve(sorted.size());
    Walk walked;
    walked.owned.assign(children.distinct(), 0);
    std::vector<Step>& steps = data.steps;
    steps.reserve(sorted.size());

    while (!stack.empty()) {
        const Entry entry = stack.back();
        stack.pop_back();
        const std::uint32_t id = children.number(entry.position);
        if (visited[id]) continue;
        visited[id] = true;
        const Span& span = *sorted[entry.position];
        walked.apps.add(span.app);

        const std::uint32_t* begin = children.begin(id);
        const std::uint32_t* end = children.end(id);
        OwnTime own = ownTime(span, begin, end, sorted);
        const auto stepIndex = static_cast<std::uint32_t>(steps.size());
        steps.push_back(Step{input[order[entry.position]], entry.depth, own.exclusive, std::move(own.destination)});
        walked.latestEnd = std::max(walked.latestEnd, span.end());
        if (span.kind == Kind::sql) {
            ++data.queryCount;
            data.sqlTime += span.duration;
        } else if (span.kind == Kind::http) {
            ++data.httpCount;
        }

        // A request or job owns itself; anything else belongs to its parent step's owner.
        if (owns(span.kind) || entry.parentStep == none) {
            ownerOfStep.push_back(id);
        } else {
            const std::uint32_t owner = ownerOfStep[entry.parentStep];
            ownerOfStep.push_back(owner);
            ++walked.owned[owner];
        }

        for (const std::uint32_t* child = end; child != begin;) {
            --child;
            stack.push_back({*child, stepIndex, entry.depth + 1});
        }
    }
    return walked;
}

// The first step with the greatest exclusive time.
std::size_t hotspotOf(const std::vector<Step>& steps) {
    std::size_t hotspot = 0;
    for (std::size_t index = 1; index < steps.size(); ++index)
        if (steps[index].exclusive > steps[hotspot].exclusive) hotspot = index;
    return hotspot;
}

// From the root's start to the latest end of a step, at least the root's duration.
double extentOf(const Span& root, double latestEnd) {
    const double extent = latestEnd - root.start;
    return extent < root.duration ? root.duration : extent;
}

struct Verdict {
    bool incomplete;
    bool failed;
};

// Incomplete: the root has a parent, some span did not become a step, the packet is
// full, or a span reports omitted spans or expects more than it owns. Failed: any span
// of the input failed, reachable or not.
Verdict judge(const Span& root, std::size_t stepCount, const std::vector<const Span*>& sorted, const Children& children,
              const std::vector<std::uint32_t>& owned) {
    const std::size_t count = sorted.size();
    Verdict verdict{root.parent.has_value() || stepCount != count || count >= History::maxSpans, false};
    for (std::size_t position = 0; position < count; ++position) {
        const Span& span = *sorted[position];
        verdict.failed = verdict.failed || span.failed();
        verdict.incomplete = verdict.incomplete || span.omitted > 0 ||
                             (span.extra().expected &&
                              *span.extra().expected > static_cast<std::int64_t>(owned[children.number(position)]));
    }
    return verdict;
}

}  // namespace

std::optional<Trace> Trace::build(const std::vector<Span>& spans) {
    std::vector<SpanRef> refs;
    refs.reserve(spans.size());
    for (const Span& span : spans) refs.push_back(std::make_shared<const Span>(span));
    return build(refs);
}

std::optional<Trace> Trace::build(const std::vector<SpanRef>& input) {
    const std::size_t count = input.size();
    if (count == 0 || count >= none) return std::nullopt;
    if (std::none_of(input.begin(), input.end(), [](const SpanRef& span) { return owns(span->kind); }))
        return std::nullopt;

    const std::vector<std::uint32_t> order = buildOrder(input);
    std::vector<const Span*> sorted(count);
    for (std::size_t position = 0; position < count; ++position) sorted[position] = input[order[position]].get();
    const std::size_t root = chooseRoot(sorted);
    const Children children(sorted);

    auto data = std::make_shared<Data>();
    data->root = input[order[root]];
    data->id = data->root->trace.str();
    Walk walked = walk(*data, input, order, sorted, children, root);
    data->hotspot = hotspotOf(data->steps);
    data->extent = extentOf(*data->root, walked.latestEnd);
    const Verdict verdict = judge(*data->root, data->steps.size(), sorted, children, walked.owned);
    data->incomplete = verdict.incomplete;
    data->failed = verdict.failed;
    data->apps = walked.apps.take();
    data->search = searchText(input);
    return Trace(std::move(data));
}

const std::string& Trace::id() const noexcept { return data_->id; }
const Span& Trace::root() const noexcept { return *data_->root; }
const SpanRef& Trace::rootRef() const noexcept { return data_->root; }
const std::vector<Step>& Trace::steps() const noexcept { return data_->steps; }
const std::vector<std::string>& Trace::apps() const noexcept { return data_->apps; }
bool Trace::incomplete() const noexcept { return data_->incomplete; }
bool Trace::failed() const noexcept { return data_->failed; }
const std::string& Trace::search() const noexcept { return data_->search; }
const Step& Trace::hotspot() const noexcept { return data_->steps[data_->hotspot]; }
double Trace::extent() const noexcept { return data_->extent; }
std::int64_t Trace::queryCount() const noexcept { return data_->queryCount; }
std::int64_t Trace::httpCount() const noexcept { return data_->httpCount; }
double Trace::sqlTime() const noexcept { return data_->sqlTime; }

std::string Trace::routeKey() const {
    const Span& root = *data_->root;
    std::string key;
    key.reserve(root.app.size() + root.name.size() + 4);
    key += root.app;
    key += " \u00b7 ";
    key += root.name;
    return key;
}

std::vector<Span> Trace::spans() const {
    std::vector<Span> result;
    result.reserve(data_->steps.size());
    for (const Step& step : data_->steps) result.push_back(step.span());
    return result;
}

std::vector<SpanRef> Trace::spanRefs() const {
    std::vector<SpanRef> result;
    result.reserve(data_->steps.size());
    for (const Step& step : data_->steps) result.push_back(step.ref);
    return result;
}

std::string Trace::projectKey() const { return data_->root->projectKey(); }

// History

std::size_t History::Packet::find(std::string_view id) const noexcept {
    const std::uint32_t* slot =
        index.find(TextHash{}(id), [&](std::uint32_t entry) { return spans[entry - 1]->id == id; });
    return slot ? *slot - 1 : spans.size();
}

// The record as the history keeps it: its texts shared with every equal one held, its
// trace id with the other spans of its trace.
SpanRef History::sharing(Span span, const Id* trace, Detail::PoolCache* cache) {
    span.share(trace ? *trace : span.trace, cache);
    return std::make_shared<const Span>(std::move(span));
}

template <class SpanValue>
bool History::Packet::put(SpanValue&& span, Detail::PoolCache* cache) {
    std::uint32_t& slot =
        index.place(TextHash{}(span.id.view()), [&](std::uint32_t entry) { return spans[entry - 1]->id == span.id; });
    // An identical copy changes nothing, and is not even made.
    if (slot != 0 && identical(*spans[slot - 1], span)) return false;
    SpanRef stored = sharing(std::forward<SpanValue>(span), spans.empty() ? nullptr : &spans.front()->trace, cache);
    if (slot != 0) {
        spans[slot - 1] = std::move(stored);  // same id: same slot
        return true;
    }
    spans.push_back(std::move(stored));
    slot = static_cast<std::uint32_t>(spans.size());
    index.added([this](std::uint32_t entry) { return TextHash{}(spans[entry - 1]->id.view()); });
    return true;
}

bool History::acceptable(const std::vector<Span>& batch) {
    if (batch.empty()) return false;
    const Id& trace = batch.front().trace;
    for (const Span& span : batch)
        if (span.trace != trace || !span.valid()) return false;
    return true;
}

History::Packet* History::admit(const std::vector<Span>& batch, bool& fresh) {
    fresh = false;
    if (!acceptable(batch)) return nullptr;
    return &room(batch.front().trace, fresh);
}

History::Packet& History::room(const Id& trace, bool& fresh) {
    fresh = false;
    auto found = packets_.find(trace);
    if (found != packets_.end()) return found->second;
    // Room for a new trace goes by first arrival: the oldest arrival leaves, however
    // recently it grew or however late its root starts.
    if (order_.size() >= maxTraces) {
        const Id oldest = order_.front();
        order_.erase(order_.begin());
        packets_.erase(oldest);
        std::erase_if(traces_, [&oldest](const Trace& stored) { return oldest.view() == stored.id(); });
    }
    order_.push_back(trace);
    fresh = true;
    return packets_.try_emplace(trace).first->second;
}

bool History::add(const std::vector<Span>& batch) {
    bool fresh = false;
    Packet* packet = admit(batch, fresh);
    if (!packet) return false;
    bool changed = fresh;
    for (const Span& span : batch) {
        // A full packet takes nothing more, not even a span whose id it already holds.
        if (packet->spans.size() >= maxSpans) break;
        changed = packet->put(span) || changed;
    }
    if (changed) rebuild(batch.front().trace, *packet);
    return changed;
}

bool History::add(std::vector<Span>&& batch) {
    bool fresh = false;
    Packet* packet = admit(batch, fresh);
    if (!packet) return false;
    const Id trace = batch.front().trace;
    bool changed = fresh;
    for (Span& span : batch) {
        if (packet->spans.size() >= maxSpans) break;
        changed = packet->put(std::move(span)) || changed;
    }
    if (changed) rebuild(trace, *packet);
    return changed;
}

bool History::replace(const Span& span) {
    if (!span.valid()) return false;
    const auto found = packets_.find(span.trace);
    if (found == packets_.end()) return false;
    Packet& packet = found->second;
    const std::size_t position = packet.find(span.id.view());
    if (position == packet.spans.size()) return false;
    if (identical(*packet.spans[position], span)) return false;
    packet.spans[position] = sharing(span, &packet.spans[position]->trace, nullptr);
    rebuild(span.trace, packet);
    return true;
}

void History::rebuild(const Id& trace, const Packet& packet) {
    std::optional<Trace> built = Trace::build(packet.spans);
    // Nothing to show yet (or any more): the previous version, if any, stays.
    if (!built) return;
    place(trace, std::move(*built));
}

void History::place(const Id& trace, Trace&& built) {
    std::erase_if(traces_, [&trace](const Trace& stored) { return trace.view() == stored.id(); });
    const double start = built.root().start;
    const auto at = std::find_if(traces_.begin(), traces_.end(),
                                 [start](const Trace& stored) { return stored.root().start < start; });
    traces_.insert(at, std::move(built));
}

History::Prepared History::prepare(std::vector<Span>&& batch) {
    Prepared prepared;
    if (!acceptable(batch)) return prepared;
    prepared.accepted = true;
    prepared.trace = batch.front().trace;
    // Restore readies many batches at once, their spans mostly holding the same texts.
    Detail::PoolCache cache;
    for (Span& span : batch) {
        if (prepared.packet.spans.size() >= maxSpans) break;
        prepared.packet.put(std::move(span), &cache);
    }
    prepared.built = Trace::build(prepared.packet.spans);
    return prepared;
}

void History::add(Prepared&& prepared) {
    if (!prepared.accepted) return;
    // A trace already held merges as any batch does; only a new one can take the packet
    // and the build as they are.
    // (The spans merge once each by id, the later copy of a repeated id having won already.)
    const auto held = packets_.find(prepared.trace);
    if (held != packets_.end()) {
        bool changed = false;
        for (const SpanRef& span : prepared.packet.spans) {
            if (held->second.spans.size() >= maxSpans) break;
            changed = held->second.put(*span) || changed;
        }
        if (changed) rebuild(prepared.trace, held->second);
        return;
    }
    bool fresh = false;
    room(prepared.trace, fresh) = std::move(prepared.packet);
    if (prepared.built) place(prepared.trace, std::move(*prepared.built));
}

std::vector<Span> History::spans(std::string_view trace) const {
    std::vector<Span> result;
    const auto found = packets_.find(trace);
    if (found == packets_.end()) return result;
    result.reserve(found->second.spans.size());
    for (const SpanRef& span : found->second.spans) result.push_back(*span);
    return result;
}

std::vector<SpanRef> History::spanRefs(std::string_view trace) const {
    const auto found = packets_.find(trace);
    if (found == packets_.end()) return {};
    return found->second.spans;
}

bool History::contains(std::string_view trace) const { return packets_.contains(trace); }

bool History::full(std::string_view trace) const {
    const auto found = packets_.find(trace);
    return found != packets_.end() && found->second.spans.size() >= maxSpans;
}

void History::remove(std::string_view trace) {
    const Id id(trace);
    if (packets_.erase(id) == 0) return;
    std::erase(order_, id);
    std::erase_if(traces_, [&id](const Trace& stored) { return id.view() == stored.id(); });
}

}  // namespace TraceCore
