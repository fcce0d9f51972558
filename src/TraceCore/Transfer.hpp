#pragma once
// The trace transfer file: an anonymised JSON array of span records for sharing, and
// the one gate through which any trace file (anonymised or a raw export) comes back.
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "TraceCore/Trace.hpp"

namespace TraceCore::Transfer {

inline constexpr std::size_t maxBytes = 8 * 1024 * 1024;
inline constexpr std::size_t maxSpans = 2000;
// Exported traces start at 2000-01-01 00:00:00 UTC, in microseconds.
inline constexpr double epoch = 946684800000000.0;

// Every rejection of a file is this one error; its text is what the user sees.
class Failure : public std::exception {
public:
    enum Case { invalid };

    Failure(Case value = invalid) noexcept : value_(value) {}
    Case value() const noexcept { return value_; }
    const char* what() const noexcept override { return "Select one valid Tallowick trace under 8 MB."; }

    friend bool operator==(const Failure& a, const Failure& b) noexcept { return a.value_ == b.value_; }

private:
    Case value_;
};

// Fresh ids, numbered applications, generic operation names, times moved to the epoch;
// project, revision, code locations, query and connection details and limits removed.
std::string exportTrace(const Trace& trace);

// Exactly one well-formed trace of 1 to 2000 valid spans, at most `maxBytes`; throws
// `Failure` otherwise. The trace is returned as the file holds it.
Trace read(std::string_view bytes);

}  // namespace TraceCore::Transfer

template <>
struct std::hash<TraceCore::Transfer::Failure> {
    std::size_t operator()(const TraceCore::Transfer::Failure& failure) const noexcept {
        return std::hash<int>{}(static_cast<int>(failure.value()));
    }
};
