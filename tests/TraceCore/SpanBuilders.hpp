#pragma once
// Spans and ids built in code, for the tests and the benchmarks alike: small numbers become
// hexadecimal ids, times are microseconds (offsets from one fixed instant, or absolute),
// and every span is valid unless its maker says not.
//
//     std::vector<Span> spans{request(1).at(0, 100), sql(2).under(1).at(10, 30)};
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TraceCore/Span.hpp"

namespace TraceCore::Testing {

// 2024-03-01 00:00 UTC in microseconds: any start the tests use stays valid.
inline constexpr double epoch = 1709251200000000.0;

// The low `digits` hexadecimal digits of `value`, zero-padded.
inline std::string hexNumber(std::uint64_t value, std::size_t digits) {
    std::string text(digits, '0');
    for (std::size_t index = digits; index-- > 0 && value != 0; value >>= 4)
        text[index] = "0123456789abcdef"[value & 0xf];
    return text;
}

// 32 digits.
inline Id traceId(std::uint64_t number) { return Id(hexNumber(number, 32)); }
// 16 digits.
inline Id spanId(std::uint64_t number) { return Id(hexNumber(number, 16)); }

// 40 lowercase digits, a length that Revision accepts.
inline std::string commitOf(std::uint64_t number) { return hexNumber(number, 40); }

class SpanBuilder {
public:
    // A span of trace 1 in application "shop", with a name of its kind, lasting 10 µs
    // from the fixed instant.
    SpanBuilder(Kind kind, std::uint64_t id) {
        span_.id = spanId(id);
        span_.kind = kind;
        span_.start = epoch;
        span_.duration = 10;
    }

    SpanBuilder& trace(std::uint64_t number) { return trace(traceId(number)); }
    // A copy of one id: the spans of a trace share its text, as decoded ones do.
    SpanBuilder& trace(Id id) {
        hasTrace_ = true;
        return set(span_.trace, std::move(id));
    }
    SpanBuilder& kind(Kind kind) { return set(span_.kind, kind); }
    SpanBuilder& under(std::uint64_t parent) { return set(span_.parent, spanId(parent)); }
    // No parent: a root.
    SpanBuilder& under(std::optional<std::uint64_t> parent) {
        if (parent) return under(*parent);
        span_.parent.reset();
        return *this;
    }
    // Start as an offset from the fixed instant, and duration.
    SpanBuilder& at(double offset, double length) { return start(epoch + offset).duration(length); }
    SpanBuilder& start(double start) { return set(span_.start, start); }
    SpanBuilder& duration(double duration) { return set(span_.duration, duration); }
    SpanBuilder& app(std::string app) {
        hasApp_ = true;
        return set(span_.app, std::move(app));
    }
    SpanBuilder& name(std::string name) {
        hasName_ = true;
        return set(span_.name, std::move(name));
    }
    SpanBuilder& status(std::optional<std::int64_t> status) { return set(span_.status, status); }
    SpanBuilder& omitted(std::int64_t omitted) { return set(span_.omitted, omitted); }
    SpanBuilder& connection(std::string connection) { return set(span_.connection, std::move(connection)); }
    SpanBuilder& fingerprint(std::string fingerprint) { return set(span_.fingerprint, std::move(fingerprint)); }
    SpanBuilder& frames(std::vector<std::string> frames) { return set(span_.frames, std::move(frames)); }
    SpanBuilder& lazy(bool lazy) { return set(span_.lazy, lazy); }
    SpanBuilder& expected(std::int64_t expected) { return set(span_.editExtra().expected, expected); }
    SpanBuilder& memory(std::int64_t bytes) { return set(span_.editExtra().memory, bytes); }
    SpanBuilder& phases(SpanMap<double> phases) { return set(span_.editExtra().phases, std::move(phases)); }
    SpanBuilder& limits(SpanMap<double> limits) { return set(span_.editExtra().limits, std::move(limits)); }
    SpanBuilder& project(std::string project) { return set(span_.editExtra().project, std::move(project)); }
    SpanBuilder& localProject(std::string key) { return set(span_.editExtra().localProject, std::move(key)); }
    SpanBuilder& revision(std::optional<std::string> branch, std::string commit) {
        return set(span_.editExtra().revision, Revision{std::move(branch), std::move(commit)});
    }

    Span& span() {
        complete(span_);
        hasTrace_ = hasApp_ = hasName_ = true;
        return span_;
    }
    operator Span() const& {
        Span span = span_;
        complete(span);
        return span;
    }
    operator Span() && {
        complete(span_);
        return std::move(span_);
    }

private:
    // The texts nobody gave are made last, so that a span built for a benchmark allocates
    // just what it keeps, as one made by hand would.
    void complete(Span& span) const {
        if (!hasTrace_) span.trace = traceId(1);
        if (!hasApp_) span.app = "shop";
        if (!hasName_) span.name = defaultName(span.kind);
    }

    // Field and value have separate types so that a plain value can be assigned to an optional
    // field.
    template <class Field, class Value>
    SpanBuilder& set(Field& field, Value&& value) {
        field = std::forward<Value>(value);
        return *this;
    }

    static std::string defaultName(Kind kind) {
        switch (kind) {
        case Kind::request: return "GET /orders";
        case Kind::http: return "GET https://api.test/stock";
        case Kind::sql: return "select * from orders where id = ?";
        case Kind::job: return "App\\Jobs\\SendInvoice";
        default: return std::string(rawValue(kind));
        }
    }

    Span span_;
    bool hasTrace_ = false;
    bool hasApp_ = false;
    bool hasName_ = false;
};

inline SpanBuilder request(std::uint64_t id) { return {Kind::request, id}; }
inline SpanBuilder job(std::uint64_t id) { return {Kind::job, id}; }
inline SpanBuilder sql(std::uint64_t id) { return {Kind::sql, id}; }
inline SpanBuilder http(std::uint64_t id) { return {Kind::http, id}; }
inline SpanBuilder cache(std::uint64_t id) { return {Kind::cache, id}; }
inline SpanBuilder middleware(std::uint64_t id) { return {Kind::middleware, id}; }

// A span known by its kind, name and status alone, for tests of how one span is shown.
inline Span named(Kind kind, std::string name, std::optional<std::int64_t> status = std::nullopt) {
    return SpanBuilder(kind, 1).name(std::move(name)).status(status);
}

// The spans of one trace written as rows of a table: rows(id, parent, kind, start,
// duration, name, app), with parent 0 for none, times in `unit`s after `origin` and no
// name for the word of the kind.
class TraceRows {
public:
    TraceRows(Id trace, double origin, double unit = 1) : trace_(std::move(trace)), origin_(origin), unit_(unit) {}

    Span operator()(std::uint64_t id, std::uint64_t parent, Kind kind, double start, double duration,
                    std::string name = "", std::string app = "shop") const {
        SpanBuilder span(kind, id);
        span.trace(trace_).start(origin_ + start * unit_).duration(duration * unit_).app(std::move(app));
        span.name(name.empty() ? std::string(rawValue(kind)) : std::move(name));
        if (parent) span.under(parent);
        return span;
    }

private:
    Id trace_;
    double origin_;
    double unit_;
};

// The ids of the steps, in step order; compare with ids({1, 2, 3}).
template <class Steps>
std::vector<std::string> stepIds(const Steps& steps) {
    std::vector<std::string> ids;
    for (const auto& step : steps) ids.emplace_back(step.id());
    return ids;
}

inline std::vector<std::string> spanIds(const std::vector<Span>& spans) {
    std::vector<std::string> ids;
    for (const Span& span : spans) ids.push_back(span.id.str());
    return ids;
}

// Goes through spanId, as the builder does, so both sides of a comparison have the same digits and
// padding.
inline std::vector<std::string> ids(std::initializer_list<std::uint64_t> numbers) {
    std::vector<std::string> result;
    for (std::uint64_t number : numbers) result.push_back(spanId(number).str());
    return result;
}

}  // namespace TraceCore::Testing
