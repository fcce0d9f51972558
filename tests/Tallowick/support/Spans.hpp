#pragma once
// Spans for tests of how one span is presented (its label, colour and badge): the same
// trace, id and application every time, and the kind, name and status the test gives.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "TraceCore/Span.hpp"

namespace TestSpans {

inline TraceCore::Span span(TraceCore::Kind kind, std::string name, std::optional<std::int64_t> status = std::nullopt) {
    TraceCore::Span s;
    s.trace = "0123456789abcdef0123456789abcdef";
    s.id = "0123456789abcdef";
    s.app = "shop";
    s.kind = kind;
    s.name = std::move(name);
    s.status = status;
    return s;
}

}  // namespace TestSpans
