#pragma once
// The Git revisions recorded in a trace, and the reader behind `Revision::read`
// (declared with `Revision` in Span.hpp).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "TraceCore/Span.hpp"
#include "TraceCore/Trace.hpp"

namespace TraceCore {

// One project at one commit, as the first step that showed it recorded it.
struct TraceRevision {
    std::string project;  // Span::projectKey of that step
    std::string app;
    Revision git;

    friend bool operator==(const TraceRevision&, const TraceRevision&) = default;
};

namespace Git {

inline constexpr std::size_t smallLimit = 4096;
inline constexpr std::size_t packedRefsLimit = 8 * 1024 * 1024;

// The text of a small metadata file, trimmed of white space at both ends; nothing
// unless the entry itself (not a link to it) is a regular file of at most `limit`
// bytes holding valid UTF-8.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit);

}  // namespace Git

}  // namespace TraceCore
