#pragma once
// A trace: the spans of one request or job joined into a tree, and the bounded
// in-memory history of traces.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "TraceCore/OpenTable.hpp"
#include "TraceCore/Span.hpp"

namespace TraceCore {

struct Finding;
struct TraceRevision;

struct Step {
    SpanRef ref;
    std::int64_t depth = 0;
    double exclusive = 0;
    Boxed<std::string> destination;

    const Span& span() const noexcept { return *ref; }
    std::string_view id() const noexcept { return ref->id.view(); }
};

// An immutable value; copies share one built tree, so passing traces around is cheap.
class Trace {
public:
    // Nothing for an empty input or one without a request or job span.
    static std::optional<Trace> build(const std::vector<SpanRef>& spans);
    static std::optional<Trace> build(const std::vector<Span>& spans);

    const std::string& id() const noexcept;
    const Span& root() const noexcept;
    const SpanRef& rootRef() const noexcept;
    const std::vector<Step>& steps() const noexcept;
    const std::vector<std::string>& apps() const noexcept;
    bool incomplete() const noexcept;
    bool failed() const noexcept;
    const std::string& search() const noexcept;
    const Step& hotspot() const noexcept;
    double extent() const noexcept;

    // root app · root name
    std::string routeKey() const;
    // The spans of the steps, in step order.
    std::vector<Span> spans() const;
    std::vector<SpanRef> spanRefs() const;
    std::int64_t queryCount() const noexcept;
    std::int64_t httpCount() const noexcept;
    double sqlTime() const noexcept;
    std::string projectKey() const;

    // Defined with the findings rules and the revision reader.
    std::vector<Finding> findings(double budget) const;
    std::vector<TraceRevision> revisions() const;

    // Two values of the very same build.
    bool sameBuild(const Trace& other) const noexcept { return data_ == other.data_; }

    struct Data;

private:
    explicit Trace(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    std::shared_ptr<const Data> data_;
};

class History {
public:
    static constexpr std::size_t maxTraces = 500;
    static constexpr std::size_t maxSpans = 2000;

    // Merges one batch of one trace; a batch with an invalid span or a foreign trace id
    // changes nothing. True when the stored spans changed, and only then is the trace
    // rebuilt: a batch of copies identical to stored spans, or one for a full trace,
    // changes nothing and costs no build.
    bool add(const std::vector<Span>& batch);
    // The same, moving the spans in instead of copying them.
    bool add(std::vector<Span>&& batch);
    // Latest root start first.
    const std::vector<Trace>& traces() const noexcept { return traces_; }
    // Every stored span of the trace, in no particular order.
    std::vector<Span> spans(std::string_view trace) const;
    std::vector<SpanRef> spanRefs(std::string_view trace) const;
    bool contains(std::string_view trace) const;
    // Whether the trace holds the most spans a trace keeps, so that no batch changes it.
    bool full(std::string_view trace) const;
    void remove(std::string_view trace);
    // Writes a changed copy of a stored span back in place (a Git revision found after
    // capture) and rebuilds its trace. Adds no span, so it works on a full trace too.
    // False when the span is not stored, the copy is invalid or it is identical to the
    // stored span (nothing changes then).
    bool replace(const Span& span);

    class Prepared;
    // Readies a batch away from the history, on any thread: checked, its spans kept once
    // by id up to the packet limit, its trace built. Adding it afterwards leaves the
    // history exactly as adding the batch itself would.
    static Prepared prepare(std::vector<Span>&& batch);
    void add(Prepared&& prepared);

private:
    // The stored spans of one trace, one per span id, with a flat index by id: no node
    // per span, and the spans hand over to the build without a copy.
    struct Packet {
        std::vector<SpanRef> spans;
        OpenTable<std::uint32_t> index;  // position + 1; 0 is an empty slot

        // The position of the span with that id, or spans.size() when it is not stored.
        std::size_t find(std::string_view id) const noexcept;
        // Stores the span, replacing the stored one with the same id; false when that one
        // is identical (and stays).
        template <class SpanValue>
        bool put(SpanValue&& span, Detail::PoolCache* cache = nullptr);
    };

    static SpanRef sharing(Span span, const Id* trace, Detail::PoolCache* cache);
    // Checks the batch and makes room for a new trace; nothing when the batch is refused.
    // `fresh` tells whether the trace is new.
    Packet* admit(const std::vector<Span>& batch, bool& fresh);
    static bool acceptable(const std::vector<Span>& batch);
    Packet& room(const Id& trace, bool& fresh);
    void rebuild(const Id& trace, const Packet& packet);
    void place(const Id& trace, Trace&& built);

    std::vector<Trace> traces_;
    std::unordered_map<Id, Packet, TextHash, std::equal_to<>> packets_;
    std::vector<Id> order_;
};

class History::Prepared {
    friend class History;
    bool accepted = false;
    Id trace;
    Packet packet;
    std::optional<Trace> built;
};

}  // namespace TraceCore
