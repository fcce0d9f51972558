#pragma once
// Span trees for the response-path benchmarks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TraceCore/Span.hpp"
#include "tests/TraceCore/SpanBuilders.hpp"

namespace PathShapes {

using namespace TraceCore;

inline constexpr double base = 1.7e15;

inline Span make(std::uint64_t trace, std::uint64_t index, std::optional<std::uint64_t> parent, Kind kind, double start,
                 double duration) {
    auto idNumber = [trace](std::uint64_t i) { return (trace << 16) + i; };
    Testing::SpanBuilder span(kind, idNumber(index));
    span.trace(trace)
        .name(kind == Kind::request ? "GET /orders" : std::string(rawValue(kind)) + " " + std::to_string(index % 40))
        .start(start)
        .duration(duration);
    if (parent) span.under(idNumber(*parent));
    if (kind == Kind::sql) span.connection("mysql").fingerprint(Testing::hexNumber(index % 40, 8));
    return span;
}

// A chain: every span the only child of the one before, a little shorter at both ends.
inline std::vector<Span> deep(std::size_t count, std::uint64_t trace = 1) {
    std::vector<Span> spans;
    for (std::size_t i = 0; i < count; ++i) {
        const double d = static_cast<double>(i);
        spans.push_back(make(trace, i, i == 0 ? std::nullopt : std::optional<std::uint64_t>(i - 1),
                             i == 0 ? Kind::request : Kind::event, base + d * 10, 100000 - d * 20));
    }
    return spans;
}

// One root and its children, started every 50 µs and lasting 120 to 320 µs, so that
// two to six of them run at once.
inline std::vector<Span> wide(std::size_t count, std::uint64_t trace = 1) {
    std::vector<Span> spans{make(trace, 0, std::nullopt, Kind::request, base, 50.0 * static_cast<double>(count) + 400)};
    for (std::size_t i = 1; i < count; ++i) {
        spans.push_back(make(trace, i, 0, i % 3 ? Kind::sql : Kind::http, base + 50.0 * static_cast<double>(i),
                             120 + static_cast<double>((i * 37) % 200)));
    }
    return spans;
}

// A request: a middleware chain, then queries, cache reads and calls under the innermost
// middleware, every tenth call answered by a request with queries of its own.
inline std::vector<Span> busy(std::size_t count, std::uint64_t trace = 1, double shift = 0, double scale = 1) {
    std::vector<Span> spans{make(trace, 0, std::nullopt, Kind::request, base + shift, 0)};
    std::uint64_t inner = 0;
    double clock = base + shift + 100;
    std::uint64_t lastCall = 0;
    for (std::size_t i = 1; i < count; ++i) {
        const double length = (80 + static_cast<double>((i * 53) % 400)) * scale;
        if (i < 7) {
            spans.push_back(make(trace, i, inner, Kind::middleware, clock, 0));
            inner = i;
            clock += 30;
            continue;
        }
        if (lastCall && i % 10 < 3) {
            spans.push_back(
                make(trace, i, lastCall, i % 10 == 0 ? Kind::request : Kind::sql, clock - length, length / 2));
            continue;
        }
        const Kind kind = i % 7 == 0 ? Kind::http : i % 5 == 0 ? Kind::cache : Kind::sql;
        spans.push_back(make(trace, i, inner, kind, clock, length));
        if (kind == Kind::http) lastCall = i;
        clock += length * 0.8;  // a fifth of each operation overlaps the next
    }
    // Parents end where their work ends.
    const double end = clock + 200;
    for (std::size_t i = 0; i < 7 && i < spans.size(); ++i)
        spans[i].duration = end - spans[i].start + 50 * static_cast<double>(7 - i);
    return spans;
}

}  // namespace PathShapes
