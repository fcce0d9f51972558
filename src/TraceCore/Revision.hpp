#pragma once
// The Git revisions recorded in a trace, and the reader behind `Revision::read`
// (declared with `Revision` in Span.hpp).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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

// The metadata files of working copies, each read again only when it changed: an entry
// is known by its path and checked by its device, inode, size and change times before
// every use. The same answers as reading afresh; one user at a time.
class GitCache {
public:
    std::optional<std::string> read(const std::string& path, std::size_t limit);
    // The commit of a branch in a packed-refs file, looked for once per change of the file.
    std::optional<std::string> packedCommit(const std::string& path, const std::string& ref);
    // Files read since the cache was made (a file read again after a change counts again).
    std::size_t reads() const noexcept { return reads_; }

private:
    struct Stamp {
        unsigned long long device = 0, inode = 0;
        long long size = -1, modified = 0, changed = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    struct Entry {
        Stamp stamp;
        std::size_t limit = 0;
        std::optional<std::string> text;
        std::unordered_map<std::string, std::optional<std::string>> refs;
    };
    Entry* current(const std::string& path, std::size_t limit);

    std::unordered_map<std::string, Entry> entries_;
    std::size_t reads_ = 0;
};

}  // namespace TraceCore
