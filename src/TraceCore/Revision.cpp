/*
 * Finds the commit a working copy is at by reading Git's metadata files directly, and lists the
 * distinct revisions recorded in a trace. readRevision climbs from a folder to its Git directory,
 * reads HEAD, and follows a branch first to its own file and then to packed-refs. File access is
 * handed in as two functions, so plain reads and GitCache share that one path. The cache compares
 * a file's stamp before each use and reads through Git::readSmallFile when it differs.
 */
#include "TraceCore/Revision.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "TraceCore/CanonicalKey.hpp"
#include "TraceCore/Text.hpp"

namespace TraceCore {

namespace {

bool trimmable(UChar32 c) {
    // These are control characters by category, so the separator mask below does not cover them.
    if (c == 0x85 || (c >= 0x09 && c <= 0x0D)) return true;
    return (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}

// Valid UTF-8 is assumed.
std::string trimmed(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    // U8_NEXT moves past a whole code point; begin follows only when that was white space, so it
    // stops in front of the first character kept.
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (!trimmable(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    // Stepping back is bounded by begin: a text of white space alone skips this loop and comes out
    // empty.
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (!trimmable(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

// Closes its descriptor on every way out of the scope; -1 means none. Each instance closes the
// number it holds, so keep one owner.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A path that the C library would cut short is no path of ours.
bool usable(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

std::optional<std::string> resolved(const std::string& path) {
    if (!usable(path)) return std::nullopt;
    // Given a null buffer, realpath allocates the result with malloc, hence free. It also makes
    // the path absolute, so that climbing from it ends at the root.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

// stat follows links, so a dangling link counts as absent, as does a path that cannot be examined.
bool exists(const std::string& path) {
    struct stat info {};
    return usable(path) && ::stat(path.c_str(), &info) == 0;
}

// An absolute second path replaces the folder. The slash is added only where missing: "/" and
// ".git" give "/.git".
std::string joined(const std::string& folder, std::string_view relative) {
    if (!relative.empty() && relative.front() == '/') return std::string(relative);
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += relative;
    return path;
}

// "." and ".." removed by text alone; links are not looked at.
std::string standardised(const std::string& path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." cancels the folder before it: "/a/../../c" becomes "/c". In a relative path a
            // leading ".." has nothing to cancel and stays, so "../x/.." becomes "..".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (absolute) continue;  // above the root is the root
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return out.empty() ? std::string(".") : out;
}

// "/a/b" gives "/a", "/a" gives "/", and "/" gives itself, which is how gitDirectory knows it has
// reached the top.
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

using SmallRead = std::function<std::optional<std::string>(const std::string&, std::size_t)>;

std::optional<std::string> gitDirectory(const std::string& start, const SmallRead& readSmall) {
    const auto real = resolved(start);
    if (!real) return std::nullopt;
    std::string folder = *real;
    for (;;) {
        const std::string candidate = joined(folder, ".git");
        if (exists(candidate)) {
            // A .git directory is refused by the small-file rule, so no text comes back and the
            // candidate itself is the answer. Linked worktrees and submodules have a file here
            // that names the real directory.
            const auto text = readSmall(candidate, Git::smallLimit);
            constexpr std::string_view marker = "gitdir: ";
            if (text && text->starts_with(marker)) {
                // A relative target counts from the folder holding the .git file: in /w/x,
                // "gitdir: ../m/.git" gives /w/m/.git.
                return standardised(joined(folder, std::string_view(*text).substr(marker.size())));
            }
            return candidate;
        }
        const std::string parent = parentOf(folder);
        if (parent.empty() || parent == folder) return std::nullopt;
        folder = parent;
    }
}

std::optional<std::string> packedCommit(const std::string& packed, std::string_view ref) {
    std::string_view rest(packed);
    while (!rest.empty()) {
        const auto feed = rest.find('\n');
        const auto line = rest.substr(0, feed);
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
        // The space before the name rules out a longer name that merely ends alike. The length
        // test comes first, so the index cannot wrap. For "1a2b refs/heads/main" the name has 15
        // of 20 characters, index 4 is the space, and the piece below is "1a2b".
        if (line.size() <= ref.size() || !line.ends_with(ref) || line[line.size() - ref.size() - 1] != ' ') continue;
        const auto first = line.find_first_not_of(' ');
        const auto piece = line.substr(first, line.find(' ', first) - first);
        return std::string(piece);
    }
    return std::nullopt;
}

// Commits from HEAD, a branch file and packed-refs all pass this test before they are returned.
std::optional<Revision> checked(Revision revision) {
    if (!revision.valid()) return std::nullopt;
    return revision;
}

}  // namespace

std::optional<std::string> Git::readSmallFile(const std::string& path, std::size_t limit) {
    if (!usable(path)) return std::nullopt;
    // lstat describes the entry itself, so a link is refused here even when it leads to a regular
    // file.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > limit) return std::nullopt;

    // The entry may be swapped between the look and the read: refuse a link at the
    // last component, and check again what was actually opened.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return std::nullopt;
    struct stat opened {};
    // fstat describes the opened file, whatever the path now names. O_NONBLOCK keeps the open from
    // waiting on a FIFO put there meanwhile, which is then refused here.
    if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size < 0 ||
        static_cast<std::uintmax_t>(opened.st_size) > limit) {
        return std::nullopt;
    }

    // One byte more than measured tells a file that grew since: it is read no further
    // than the limit allows.
    std::string bytes(static_cast<std::size_t>(opened.st_size) + 1, '\0');
    std::size_t filled = 0;
    // A read may return fewer bytes than asked, so the loop runs until the buffer is full or the
    // file ends; an interrupted read is repeated.
    while (filled < bytes.size()) {
        const auto got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    // With 41 bytes measured the buffer holds 42: a filled last byte means growth and refusal,
    // while a file that shrank is accepted at its shorter length.
    if (filled > static_cast<std::size_t>(opened.st_size)) return std::nullopt;
    bytes.resize(filled);
    // Must come before trimmed, which relies on valid UTF-8.
    if (!Text::validUtf8(bytes)) return std::nullopt;
    return trimmed(bytes);
}

namespace {

using PackedLookup = std::function<std::optional<std::string>(const std::string&, const std::string&)>;

std::optional<Revision> readRevision(std::string_view folder, const SmallRead& readSmall, const PackedLookup& packed) {
    const auto gitDir = gitDirectory(std::string(folder), readSmall);
    if (!gitDir) return std::nullopt;

    const auto head = readSmall(joined(*gitDir, "HEAD"), Git::smallLimit);
    if (!head) return std::nullopt;

    // Without a branch reference HEAD is taken as the commit itself (a detached HEAD), and the
    // revision has no branch name.
    if (!head->starts_with("ref: refs/heads/")) return checked(Revision{std::nullopt, *head});

    // Skips the 5 characters of "ref: ", leaving for example "refs/heads/main"; dropping the 11 of
    // "refs/heads/" at the end leaves "main".
    const std::string ref = head->substr(5);
    // The name becomes part of a path below, where ".." could lead out of the Git directory. Git
    // allows neither sequence in a branch name.
    if (ref.find("..") != std::string::npos || ref.find('\\') != std::string::npos) return std::nullopt;

    // A linked worktree has its own HEAD but shares its branches. From /r/.git/worktrees/x a
    // commondir of "../.." leads to /r/.git; without that file the directory serves as its own.
    std::string common = *gitDir;
    if (const auto shared = readSmall(joined(*gitDir, "commondir"), Git::smallLimit)) {
        common = standardised(joined(*gitDir, *shared));
    }

    // The branch's own file goes first because packed-refs may still list an older commit for it.
    auto commit = readSmall(joined(common, ref), Git::smallLimit);
    if (!commit) {
        commit = packed(joined(common, "packed-refs"), ref);
        if (!commit) return std::nullopt;
    }
    return checked(Revision{ref.substr(11), std::move(*commit)});
}

}  // namespace

std::optional<Revision> Revision::read(std::string_view folder) {
    return readRevision(folder, Git::readSmallFile, [](const std::string& path, const std::string& ref) {
        const auto text = Git::readSmallFile(path, Git::packedRefsLimit);
        return text ? packedCommit(*text, ref) : std::nullopt;
    });
}

// The lambdas refer to the cache only while this call runs; readRevision does not keep them.
std::optional<Revision> Revision::read(std::string_view folder, GitCache& cache) {
    return readRevision(
        folder, [&cache](const std::string& path, std::size_t limit) { return cache.read(path, limit); },
        [&cache](const std::string& path, const std::string& ref) { return cache.packedCommit(path, ref); });
}

GitCache::Entry* GitCache::current(const std::string& path, std::size_t limit) {
    struct stat info {};
    // What the small-file rule refuses is not kept: it is asked again each time.
    if (!usable(path) || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        entries_.erase(path);
        return nullptr;
    }
    // Inode and change time also catch a file replaced by renaming, or one whose modification time
    // was set back.
    const Stamp stamp{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
                      static_cast<long long>(info.st_size),
                      static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec,
                      static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec};
    // A new entry has size -1, which no regular file matches, so its first use always reads.
    Entry& entry = entries_[path];
    if (entry.stamp == stamp && entry.limit == limit) return &entry;
    // The stamp was taken before the read, so a change in between shows as a mismatch next time. A
    // refused read is kept as no text, and refs found in the old text are dropped.
    entry = Entry{stamp, limit, Git::readSmallFile(path, limit), {}};
    ++reads_;
    return &entry;
}

std::optional<std::string> GitCache::read(const std::string& path, std::size_t limit) {
    const Entry* entry = current(path, limit);
    if (!entry) return std::nullopt;
    return entry->text;
}

std::optional<std::string> GitCache::packedCommit(const std::string& path, const std::string& ref) {
    Entry* entry = current(path, Git::packedRefsLimit);
    if (!entry || !entry->text) return std::nullopt;
    const auto found = entry->refs.find(ref);
    if (found != entry->refs.end()) return found->second;
    // A missing branch is remembered as well, so it is not searched for again until the file
    // changes.
    return entry->refs.emplace(ref, TraceCore::packedCommit(*entry->text, ref)).first->second;
}

std::vector<TraceRevision> Trace::revisions() const {
    std::vector<TraceRevision> list;
    std::unordered_set<std::string> seen;
    CanonicalKey canon;  // equivalent spellings of one project key are one project
    for (const Step& step : steps()) {
        const Span& span = step.span();
        if (!span.extra().revision) continue;
        std::string project = span.projectKey();
        // The first step with a given project and commit wins, and the list keeps step order: A at
        // 1, B at 2, A at 1, A at 3 gives three entries. The key is built before project is moved
        // from.
        if (!seen.insert(std::string(canon(project)) + ":" + span.extra().revision->commit).second) continue;
        list.push_back(TraceRevision{std::move(project), span.app.str(), *span.extra().revision});
    }
    return list;
}

}  // namespace TraceCore
