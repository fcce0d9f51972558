#include "TraceCore/Span.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "TraceCore/Text.hpp"

namespace TraceCore {

namespace {

constexpr std::array<std::string_view, 11> kindWords = {
    "request", "http", "sql", "boot", "cache", "redis", "job", "middleware", "event", "view", "livewire"};

// A text of at most `limit` bytes cannot hold more than `limit` characters, so the
// grapheme count is only needed for longer texts.
bool atMost(std::string_view text, std::size_t limit) {
    return text.size() <= limit || Text::characters(text) <= limit;
}

template <class Optional>
bool absentOrAtMost(const Optional& text, std::size_t limit) {
    return !text || atMost(*text, limit);
}

// ASCII hex digits, tested eight bytes at a time without a branch or a table: every span
// has two or three ids. With the top bit of each byte cleared, adding 0x80 - c to a byte
// sets its top bit exactly when the byte is c or above, and carries into no neighbour.
template <std::size_t Bytes>
bool asciiHex(const char* text) noexcept {
    static_assert(Bytes % 8 == 0);
    constexpr std::uint64_t ones = 0x0101010101010101u, high = ones * 0x80;
    std::uint64_t bad = 0;
    for (std::size_t i = 0; i < Bytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, sizeof word);
        const std::uint64_t low = word & ~high;
        const std::uint64_t digit = (low + ones * (0x80 - '0')) & ~(low + ones * (0x80 - '9' - 1));
        const std::uint64_t lower = low | ones * 0x20;
        const std::uint64_t letter = (lower + ones * (0x80 - 'a')) & ~(lower + ones * (0x80 - 'f' - 1));
        bad |= (word | ~(digit | letter)) & high;  // a byte of 0x80 and above is no digit either
    }
    return bad == 0;
}

// Senders write ASCII; fullwidth digits take the general check.
template <std::size_t Bytes>
bool hexId(std::string_view id) {
    return id.size() == Bytes && (asciiHex<Bytes>(id.data()) || Text::hexDigits(id));
}

bool lowerHex(std::string_view text) noexcept {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

template <class Value>
bool mapWithin(const Boxed<SpanMap<Value>>& map, std::size_t entries, std::size_t keyLimit, Value low,
               Value high) {
    if (!map) return true;
    if (map->size() > entries) return false;
    for (const auto& [key, value] : *map) {
        // Written as a positive test so that a NaN value fails.
        if (!(value >= low && value <= high)) return false;
        if (!atMost(key, keyLimit)) return false;
    }
    return true;
}

template <class Value, class Optional>
bool within(const Optional& value, Value low, Value high) {
    return !value || (*value >= low && *value <= high);
}

// Bit for bit, so that 0 and -0 (which encode differently) differ.
bool sameBits(double a, double b) noexcept { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

template <class Optional>
bool sameNumber(const Optional& a, const Optional& b) noexcept {
    return a.has_value() == b.has_value() && (!a || sameBits(*a, *b));
}

template <class Optional>
bool sameText(const Optional& a, const Optional& b) noexcept {
    return a.has_value() == b.has_value() && (!a || std::string_view(*a) == std::string_view(*b));
}

bool sameMap(const Boxed<SpanMap<double>>& a, const Boxed<SpanMap<double>>& b) noexcept {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return std::equal(a->begin(), a->end(), b->begin(), b->end(), [](const auto& x, const auto& y) {
        return x.first == y.first && sameBits(x.second, y.second);
    });
}

bool sameRevision(const Boxed<Revision>& a, const Boxed<Revision>& b) noexcept {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->commit == b->commit && a->branch == b->branch);
}

// A box of nothing but absent members is the same as no box.
bool sameExtra(const SpanExtra& a, const SpanExtra& b) noexcept {
    return sameText(a.project, b.project) && sameText(a.localProject, b.localProject) &&
           sameRevision(a.revision, b.revision) && a.expected == b.expected && a.memory == b.memory &&
           sameMap(a.phases, b.phases) && a.models == b.models && sameMap(a.limits, b.limits) &&
           sameText(a.queue, b.queue) && a.attempt == b.attempt && sameNumber(a.wait, b.wait);
}

}  // namespace

constinit const SpanExtra Span::noExtra{};

bool identical(const Span& a, const Span& b) noexcept {
    return a.trace == b.trace && a.id == b.id && a.parent == b.parent && a.app == b.app && a.name == b.name &&
           a.kind == b.kind && a.status == b.status && sameBits(a.start, b.start) &&
           sameBits(a.duration, b.duration) && a.omitted == b.omitted && a.frames == b.frames &&
           a.lazy == b.lazy && sameText(a.fingerprint, b.fingerprint) && sameText(a.connection, b.connection) &&
           sameExtra(a.extra(), b.extra());
}

std::string_view rawValue(Kind kind) noexcept {
    auto index = static_cast<std::size_t>(kind);
    return index < kindWords.size() ? kindWords[index] : std::string_view();
}

std::optional<Kind> kindFromRaw(std::string_view word) noexcept {
    // Every record carries a kind: the first letter rules out most words cheaply.
    if (word.empty()) return std::nullopt;
    for (std::size_t i = 0; i < kindWords.size(); ++i) {
        if (kindWords[i].front() == word.front() && kindWords[i] == word) return static_cast<Kind>(i);
    }
    return std::nullopt;
}

bool Revision::valid() const {
    if (commit.size() != 40 && commit.size() != 64) return false;
    if (!lowerHex(commit)) return false;
    if (branch) {
        if (branch->empty() || branch->size() > 255) return false;
        if (Text::containsWhiteSpace(*branch)) return false;
    }
    return true;
}

bool operator==(const Revision& a, const Revision& b) {
    if (a.branch.has_value() != b.branch.has_value()) return false;
    if (a.branch && !Text::canonicallyEqual(*a.branch, *b.branch)) return false;
    return Text::canonicallyEqual(a.commit, b.commit);
}

std::string Revision::shortCommit() const { return Text::prefix(commit, 8); }

std::string Revision::label() const {
    std::string text = branch ? *branch : std::string("Detached");
    text += " \u00B7 ";
    text += shortCommit();
    return text;
}

bool Span::valid() const {
    if (!hexId<32>(trace.view()) || !hexId<16>(id.view())) return false;
    if (parent && !hexId<16>(parent->view())) return false;
    if (!(start > 0 && start < 1e16)) return false;
    if (!(duration >= 0 && duration <= 8.64e10)) return false;
    if (!within<std::int64_t>(status, 0, 999)) return false;
    if (omitted < 0 || omitted > 1'000'000) return false;
    if (app.empty() || !atMost(app, 100)) return false;
    if (name.empty() || !atMost(name, 260)) return false;
    if (frames) {
        if (frames->size() > 5) return false;
        for (const auto& frame : *frames) {
            if (!atMost(frame, 256)) return false;
        }
    }
    if (!absentOrAtMost(fingerprint, 64) || !absentOrAtMost(connection, 80)) return false;
    // Most spans carry none of the rarer members.
    if (!hasExtra()) return true;
    const SpanExtra& more = extra();
    if (!absentOrAtMost(more.localProject, 64) || !absentOrAtMost(more.project, 64)) return false;
    if (!absentOrAtMost(more.queue, 80)) return false;
    if (more.revision && !more.revision->valid()) return false;
    if (!mapWithin<std::int64_t>(more.models, 50, 80, 0, 1'000'000'000)) return false;
    if (!mapWithin<double>(more.phases, 8, 30, 0, 1e12)) return false;
    if (!mapWithin<double>(more.limits, 12, 30, 0, 1e9)) return false;
    if (!within<std::int64_t>(more.expected, 0, 2000)) return false;
    if (more.memory && *more.memory < 0) return false;
    if (more.wait && !(*more.wait >= 0 && *more.wait <= 1e14)) return false;
    return true;
}

std::string Span::projectKey() const {
    if (extra().localProject) return *extra().localProject;
    if (extra().project) return *extra().project;
    return "app:" + app;
}

void Span::share(const Id& traceId, Detail::PoolCache* cache) {
    if (extra_ && sameExtra(*extra_, noExtra)) extra_.reset();
    if (trace == traceId) trace = traceId;
    app = app.pooled(cache);
    name = name.pooled(cache);
    if (connection) connection = connection->pooled(cache);
    if (frames) frames = frames->pooled(cache);
}

}  // namespace TraceCore
