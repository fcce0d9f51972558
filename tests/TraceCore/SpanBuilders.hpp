/*
 * Builds whole spans from small numbers so that a test states only what matters to it. A function
 * such as sql picks the kind and the constructor fills the basic fields; chained setters then
 * overwrite single fields and return the same builder. The implicit conversion to Span copies the
 * result out, which lets builders stand directly in a list of spans. On the reading side, stepIds
 * and spanIds turn results into strings that compare with the list made by ids.
 */
#pragma once
// Spans built in code for tests: small numbers become hexadecimal ids, times are offsets
// in microseconds from one fixed instant, and every span is valid unless a test says not.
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

// Fills from the last digit backwards, four bits at a time, and stops once the value is used up,
// so the left side stays zeros: hexNumber(0xabc, 6) gives 000abc. A value too wide for the digits
// loses its high end.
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
    // Spans left at these defaults share one trace and one start, so their order falls to the id;
    // use at() where the order matters.
    SpanBuilder(Kind kind, std::uint64_t id) {
        span_.trace = traceId(1);
        span_.id = spanId(id);
        span_.kind = kind;
        span_.app = "shop";
        span_.name = defaultName(kind);
        span_.start = epoch;
        span_.duration = 10;
    }

    // The parent need not exist: a number that no other span has makes an orphan.
    SpanBuilder& under(std::uint64_t parent) { return set(span_.parent, spanId(parent)); }
    SpanBuilder& trace(std::uint64_t number) { return set(span_.trace, traceId(number)); }
    // Start as an offset from the fixed instant, and duration, both in microseconds.
    SpanBuilder& at(double offset, double duration) {
        span_.start = epoch + offset;
        span_.duration = duration;
        return *this;
    }
    SpanBuilder& app(std::string app) { return set(span_.app, std::move(app)); }
    SpanBuilder& name(std::string name) { return set(span_.name, std::move(name)); }
    SpanBuilder& status(std::int64_t status) { return set(span_.status, status); }
    SpanBuilder& omitted(std::int64_t omitted) { return set(span_.omitted, omitted); }
    SpanBuilder& expected(std::int64_t expected) { return set(span_.editExtra().expected, expected); }
    SpanBuilder& project(std::string project) { return set(span_.editExtra().project, std::move(project)); }
    SpanBuilder& localProject(std::string key) { return set(span_.editExtra().localProject, std::move(key)); }
    SpanBuilder& revision(std::optional<std::string> branch, std::string commit) {
        return set(span_.editExtra().revision, Revision{std::move(branch), std::move(commit)});
    }

    // Refers into the builder and is good only while the builder lives; the conversion below
    // copies instead.
    Span& span() { return span_; }
    operator Span() const { return span_; }

private:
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
            // Kinds without a sample name take their own word, so middleware(4) is named
            // "middleware".
            default: return std::string(rawValue(kind));
        }
    }

    Span span_;
};

inline SpanBuilder request(std::uint64_t id) { return {Kind::request, id}; }
inline SpanBuilder job(std::uint64_t id) { return {Kind::job, id}; }
inline SpanBuilder sql(std::uint64_t id) { return {Kind::sql, id}; }
inline SpanBuilder http(std::uint64_t id) { return {Kind::http, id}; }
inline SpanBuilder cache(std::uint64_t id) { return {Kind::cache, id}; }
inline SpanBuilder middleware(std::uint64_t id) { return {Kind::middleware, id}; }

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
