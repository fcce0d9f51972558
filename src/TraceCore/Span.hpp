#pragma once
// The one record format of the system: a measured operation as it arrives on the wire.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TraceCore/Id.hpp"
#include "TraceCore/Optional.hpp"
#include "TraceCore/OptionalWhole.hpp"
#include "TraceCore/SharedText.hpp"
#include "TraceCore/ShortText.hpp"
#include "TraceCore/TextList.hpp"

namespace TraceCore {

enum class Kind : std::uint8_t { request, http, sql, boot, cache, redis, job, middleware, event, view, livewire };

inline constexpr Kind allKinds[] = {Kind::request, Kind::http,  Kind::sql,        Kind::boot,
                                    Kind::cache,   Kind::redis, Kind::job,        Kind::middleware,
                                    Kind::event,   Kind::view,  Kind::livewire};

// The word of a kind on the wire ("request", "sql", ...).
std::string_view rawValue(Kind kind) noexcept;
// Only the eleven words, matched exactly.
std::optional<Kind> kindFromRaw(std::string_view word) noexcept;

struct Revision {
    std::optional<std::string> branch;
    std::string commit;

    bool valid() const;
    // The first 8 characters of the commit ("short" is a keyword here).
    std::string shortCommit() const;
    // "main · 0123abcd", or "Detached · 0123abcd".
    std::string label() const;

    // The branch and commit checked out in a local folder, read from the Git metadata
    // (no Git program runs); nothing when they cannot be read. Defined in Revision.cpp.
    static std::optional<Revision> read(std::string_view folder);
    // The same, reading each metadata file through the cache (Revision.hpp).
    static std::optional<Revision> read(std::string_view folder, class GitCache& cache);

    // Commits equal and branches both absent or both present and equal; texts compare by
    // canonical equivalence.
    friend bool operator==(const Revision& a, const Revision& b);
};

// Maps of the record are ordered by key so that encoding is deterministic.
template <class Value>
using SpanMap = std::map<std::string, Value, std::less<>>;

// The members that few spans carry (the root's project, revision and budgets, an HTTP
// call's phases, a job's queue), kept together in one box: most spans have none of them.
struct SpanExtra {
    Boxed<std::string> project;
    Boxed<std::string> localProject;
    Boxed<Revision> revision;
    Boxed<std::int64_t> expected;
    Boxed<std::int64_t> memory;
    Boxed<SpanMap<double>> phases;
    Boxed<SpanMap<std::int64_t>> models;
    Boxed<SpanMap<double>> limits;
    Boxed<std::string> queue;
    Boxed<std::int64_t> attempt;
    Boxed<double> wait;
};

// Laid out for size: a full history holds a million of these. Texts that many spans hold
// alike are shared, the members that few spans carry share one box, ids, short texts and
// the frames list keep their absence in-band, and the byte-aligned members pack together.
struct Span {
    Id trace;
    Id id;
    Nullable<Id> parent;
    Nullable<ShortText> fingerprint;
    OptionalWhole status;
    Kind kind = Kind::request;
    std::optional<bool> lazy;
    SharedText app;
    SharedText name;
    Nullable<SharedText> connection;
    Nullable<TextList> frames;
    double start = 0;
    double duration = 0;
    std::int64_t omitted = 0;

    // Provided, not implicit: a record made with Span() or in a container would otherwise
    // be zeroed whole before its members are initialised.
    Span() noexcept {}

    // The rarer members: read through extra() (all absent when there is no box), written
    // through editExtra(), which makes the box.
    const SpanExtra& extra() const noexcept { return extra_ ? *extra_ : noExtra; }
    SpanExtra& editExtra() { return extra_ ? *extra_ : extra_.emplace(); }
    bool hasExtra() const noexcept { return extra_.has_value(); }

    bool valid() const;
    // Status 0, or 400 and above; no status never fails.
    bool failed() const noexcept { return status && (*status == 0 || *status >= 400); }
    double end() const noexcept { return start + duration; }
    // localProject, else project, else "app:" + app.
    std::string projectKey() const;
    // The shared texts taken from the process's pool and the trace id from `trace`'s
    // block, so that equal texts of all stored spans are held once, and a box of nothing
    // dropped. Changes no byte. The pool is looked up through `cache` if given.
    void share(const Id& trace, Detail::PoolCache* cache = nullptr);

private:
    static constinit const SpanExtra noExtra;
    Boxed<SpanExtra> extra_;
};

// 152 bytes, with its shared-pointer block a 176-byte heap chunk: a member added or moved
// should keep it there, or say why not here.
static_assert(sizeof(Span) <= 152 || sizeof(void*) != 8);

// Every field the same, exactly as held (bytes of the texts, bits of the numbers): a span
// that would be stored, encoded and built just as the other is. Not the record's equality:
// spans are told apart by id.
bool identical(const Span& a, const Span& b) noexcept;

// Spans are immutable once stored: the history's packets and the steps of every
// trace version share them.
using SpanRef = std::shared_ptr<const Span>;

}  // namespace TraceCore
