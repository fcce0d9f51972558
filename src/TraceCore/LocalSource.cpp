/*
 * Resolves a relative path in two stages: text checks that can refuse it outright, then realpath
 * on both the root and the joined path. Containment is judged by comparing the two resolved
 * strings, and the extension and file type are read from the resolved target, so a link's own name
 * doesn't count.
 */
#include "TraceCore/LocalSource.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace TraceCore {

namespace {

// realpath allocates its result with malloc, hence the free deleter, and gives null for a path
// that doesn't exist. An embedded NUL is refused because c_str() would end the path there.
std::optional<std::string> resolved(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

// Refusals that need no file system come first.
bool acceptablePath(std::string_view relative) {
    if (relative.find('\0') != std::string_view::npos) return false;
    const auto first = relative.substr(0, relative.find('/'));
    if (std::find(std::begin(LocalSource::folders), std::end(LocalSource::folders), first) ==
        std::end(LocalSource::folders)) {
        return false;
    }
    std::string_view rest = relative;
    for (;;) {
        const auto slash = rest.find('/');
        // Whole components are compared: "app/../x.php" fails on its second one, while
        // "app/a..b.php" passes.
        if (rest.substr(0, slash) == "..") return false;
        if (slash == std::string_view::npos) return true;
        rest = rest.substr(slash + 1);
    }
}

}  // namespace

std::optional<std::filesystem::path> LocalSource::file(const std::filesystem::path& in, std::string_view relative) {
    if (!acceptablePath(relative)) return std::nullopt;

    const auto root = resolved(in.string());
    if (!root) return std::nullopt;
    std::string joined = *root;
    if (joined.back() != '/') joined += '/';
    // The trailing slash keeps siblings out: with root "/srv/shop", "/srv/shop2/app/a.php" would
    // otherwise match as a prefix.
    const std::string inside = joined;  // the root followed by "/"
    joined += relative;

    const auto candidate = resolved(joined);
    if (!candidate || !candidate->starts_with(inside)) return std::nullopt;

    const auto slash = candidate->find_last_of('/');
    const std::string_view name = std::string_view(*candidate).substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // The last dot decides, case-sensitively: "a.blade.php" passes, "a.PHP" doesn't.
    if (dot == std::string_view::npos || name.substr(dot + 1) != "php") return std::nullopt;

    struct stat info {};
    if (::stat(candidate->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return std::filesystem::path(*candidate);
}

}  // namespace TraceCore
