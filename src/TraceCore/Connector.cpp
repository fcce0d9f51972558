#include "TraceCore/Connector.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "TraceCore/Text.hpp"

namespace TraceCore {

namespace {

constexpr std::string_view className = "TallowickServiceProvider";

constexpr const char* notLaravel = "Choose a Laravel project with artisan, bootstrap/providers.php and app/Providers.";
constexpr const char* cachedConfiguration =
    "Configuration is cached. Run php artisan config:clear in this project, then select it again.";
constexpr const char* symbolicLinks = "This project uses symbolic links. Register the provider manually.";
constexpr const char* alreadyThere = "A Tallowick provider already exists. No files were changed.";
constexpr const char* customFormat = "The provider list uses a custom format. Register the provider manually.";
constexpr const char* changedMeanwhile = "The provider list changed during setup. Try again.";
constexpr const char* editedProvider =
    "The provider or its registration changed. To preserve your edits, remove it manually.";
constexpr const char* localChanges = "Provider has local changes. Update it manually.";

// One project file: the folders below the project that lead to it, and its name. Every
// operation walks these folders again without following links, so a link that appears
// after the folder was checked makes the operation fail instead of writing elsewhere.
struct Location {
    std::array<const char*, 2> folders;
    std::size_t depth;
    const char* name;
    const char* shown;  // the project-relative path, for messages
};

constexpr Location listFile{{"bootstrap", nullptr}, 1, "providers.php", "bootstrap/providers.php"};
constexpr Location providerFile{
    {"app", "Providers"}, 2, "TallowickServiceProvider.php", "app/Providers/TallowickServiceProvider.php"};

[[noreturn]] void fail(int error, std::string_view action, const Location& file, std::string_view after = {}) {
    throw std::system_error(error, std::generic_category(),
                            std::string(action) + " " + file.shown + std::string(after));
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const noexcept { return fd_; }
    // Closes now and reports the result, for files whose last write must not be lost.
    int close() noexcept { return ::close(std::exchange(fd_, -1)); }

private:
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

int openIn(int folder, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The folder that holds the file. The project folder itself may be reached through a
// link (the user chose it); nothing below it may be.
Descriptor folderOf(const std::filesystem::path& project, const Location& file) {
    Descriptor current(openIn(AT_FDCWD, project.c_str(), O_RDONLY | O_DIRECTORY));
    if (current.get() < 0) fail(errno, "Couldn’t open the project folder for", file);
    for (std::size_t i = 0; i < file.depth; ++i) {
        Descriptor next(openIn(current.get(), file.folders[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (next.get() < 0) fail(errno, "Couldn’t open the folder of", file);
        current = std::move(next);
    }
    return current;
}

bool present(int folder, const char* name) {
    struct stat info {};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string readBytes(const std::filesystem::path& project, const Location& file) {
    const Descriptor folder = folderOf(project, file);
    // Non-blocking, so a named pipe in the file's place cannot hang the caller.
    const Descriptor in(openIn(folder.get(), file.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (in.get() < 0) fail(errno, "Couldn’t read", file);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) fail(errno, "Couldn’t read", file);
    if (S_ISDIR(info.st_mode)) fail(EISDIR, "Couldn’t read", file);
    if (!S_ISREG(info.st_mode)) fail(EINVAL, "Couldn’t read", file, ", which is not a regular file");

    std::string bytes;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(errno, "Couldn’t read", file);
        }
        if (got == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return bytes;
}

std::string readText(const std::filesystem::path& project, const Location& file) {
    std::string bytes = readBytes(project, file);
    if (!Text::validUtf8(bytes)) fail(EILSEQ, "Couldn’t read", file, " as UTF-8 text");
    return bytes;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

bool inGroup(gid_t group) {
    if (group == ::getegid()) return true;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    return count > 0 && std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

// Why this user may not change the existing file itself, or 0 when it may. The rename that
// replaces it asks only the folder, so without this test a list the user marked read-only,
// or another user's list in the user's folder, would be replaced: its mode kept, its owner
// changed. The access test's own error names a read-only mount or an immutable file.
int rewriteRefusal(int folder, const char* name, const struct stat& info) {
    if (::faccessat(folder, name, W_OK, AT_EACCESS) != 0) return errno;
    if (::geteuid() != 0) return 0;
    // Root passes every access test; it still leaves alone a file whose permission bits
    // grant it no write: one marked read-only, or one that belongs to another user.
    mode_t bit = S_IWOTH;
    if (info.st_uid == 0) {
        bit = S_IWUSR;
    } else if (inGroup(info.st_gid)) {
        bit = S_IWGRP;
    }
    return (info.st_mode & bit) != 0 ? 0 : EACCES;
}

// Refuses, with the write failure, a file that exists and may not be rewritten.
void checkRewritable(int folder, const Location& file) {
    struct stat info {};
    if (::fstatat(folder, file.name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return;
    if (const int error = rewriteRefusal(folder, file.name, info)) fail(error, "Couldn’t write", file);
}

std::string temporaryName(const Location& file) {
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device device;
    std::string name = std::string(".") + file.name + ".tallowick-";
    std::uint64_t value = (std::uint64_t{device()} << 32) ^ device();
    for (int i = 0; i < 12; ++i, value >>= 4) name += digits[value & 15];
    return name;
}

// Writes the bytes to a new file beside the target and renames it over the target in one
// step, so readers see either the old file whole or the new one whole. The permission
// bits of the replaced file are kept.
void writeAtomically(const std::filesystem::path& project, const Location& file, std::string_view bytes) {
    const Descriptor folder = folderOf(project, file);
    checkRewritable(folder.get(), file);
    struct stat old {};
    const bool keepMode = ::fstatat(folder.get(), file.name, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);

    std::string temporary;
    Descriptor out;
    for (int attempt = 0; attempt < 16 && out.get() < 0; ++attempt) {
        temporary = temporaryName(file);
        out = Descriptor(openIn(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
        if (out.get() < 0 && errno != EEXIST) break;
    }
    if (out.get() < 0) fail(errno, "Couldn’t write", file);

    const auto abandon = [&](int error) {
        out = Descriptor();
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        fail(error, "Couldn’t write", file);
    };
    if (!writeAll(out.get(), bytes)) abandon(errno);
    if (keepMode && ::fchmod(out.get(), old.st_mode & 07777) != 0) abandon(errno);
    if (::fsync(out.get()) != 0) abandon(errno);
    if (out.close() != 0) abandon(errno);
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), file.name) != 0) abandon(errno);
}

// Creates the file with the bytes; fails when anything, even a dangling link, already
// has its name. A failed write removes the partial file again.
void writeNew(const std::filesystem::path& project, const Location& file, std::string_view bytes) {
    const Descriptor folder = folderOf(project, file);
    Descriptor out(openIn(folder.get(), file.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (out.get() < 0) fail(errno, "Couldn’t write", file);
    if (!writeAll(out.get(), bytes) || ::fsync(out.get()) != 0 || out.close() != 0) {
        const int error = errno;
        out = Descriptor();
        ::unlinkat(folder.get(), file.name, 0);
        fail(error, "Couldn’t write", file);
    }
}

void removeFile(const std::filesystem::path& project, const Location& file) {
    const Descriptor folder = folderOf(project, file);
    if (::unlinkat(folder.get(), file.name, 0) != 0) fail(errno, "Couldn’t remove", file);
}

// The end of a plain Laravel provider list: `return [`, class constants each followed by a
// comma, `];` and nothing but white space.
bool plainList(const std::string& text) {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where{};
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(
                R"((?s)\breturn\s*\[\s*(?:\\?[a-zA-Z_][a-zA-Z0-9_\\]*::class\s*,\s*)*\];\s*\z)"),
            where, status));
        if (U_FAILURE(status)) compiled.reset();
        return compiled;
    }();
    if (!pattern) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString subject = icu::UnicodeString::fromUTF8(text);
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

// Where the installer's own registration line stands. A copy of the line that is part of
// a more deeply indented one (spaces or a tab before it) is someone else's and does not
// count, so a line with other indentation is never taken for the installer's.
std::size_t registrationAt(std::string_view text) {
    for (std::size_t at = text.find(Connector::line); at != std::string_view::npos;
         at = text.find(Connector::line, at + 1)) {
        if (at == 0 || (text[at - 1] != ' ' && text[at - 1] != '\t')) return at;
    }
    return std::string_view::npos;
}

std::size_t occurrences(std::string_view text, std::string_view word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) {
        ++count;
    }
    return count;
}

bool reachable(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::string> realPath(const std::filesystem::path& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

std::string joined(const std::string& folder, const std::string& relative) {
    if (relative.empty()) return folder;
    return folder.ends_with('/') ? folder + relative : folder + "/" + relative;
}

// The path with every symbolic link resolved as far as the path exists; the missing
// rest is appended unchanged.
std::optional<std::string> resolvedAsFarAsPresent(std::filesystem::path path) {
    std::string rest;
    for (;;) {
        if (auto real = realPath(path)) return joined(*real, rest);
        if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
        const auto name = path.filename().string();
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        rest = rest.empty() ? name : name + "/" + rest;
        path = path.parent_path();
        if (path.empty()) path = ".";
    }
}

bool throughLinks(const std::filesystem::path& folder, const std::filesystem::path& file, const Location& location) {
    const auto real = resolvedAsFarAsPresent(file);
    const auto root = realPath(folder);
    if (!real || !root || *real != joined(*root, location.shown)) return true;
    std::array<char, 1> target{};
    return ::readlink(file.c_str(), target.data(), target.size()) >= 0;
}

}  // namespace

Connector::Issue::Issue(std::string reason) : std::runtime_error(reason), reason_(std::move(reason)) {}

Connector::Connector(std::filesystem::path folder, std::string templateBytes)
    : folder_(std::move(folder)), registration_(folder_ / listFile.shown), provider_(folder_ / providerFile.shown),
      template_(std::move(templateBytes)) {
    // An empty path would quietly stand for the working directory.
    const auto& text = folder_.native();
    if (text.empty() || text.find('\0') != std::string::npos) throw Issue(notLaravel);
    if (!reachable(folder_ / "artisan") || !reachable(registration_) || !reachable(provider_.parent_path())) {
        throw Issue(notLaravel);
    }
    if (reachable(folder_ / "bootstrap/cache/config.php")) throw Issue(cachedConfiguration);
    if (throughLinks(folder_, registration_, listFile) || throughLinks(folder_, provider_, providerFile)) {
        throw Issue(symbolicLinks);
    }
}

bool Connector::installed() const {
    try {
        const std::string list = readText(folder_, listFile);
        const Descriptor folder = folderOf(folder_, providerFile);
        return present(folder.get(), providerFile.name) && registrationAt(list) != std::string::npos;
    } catch (const std::system_error&) {
        return false;
    }
}

std::optional<std::string> Connector::existing() const {
    try {
        return readBytes(folder_, providerFile);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

void Connector::upgrade(std::string_view previous) const {
    if (!installed()) throw Issue(localChanges);
    const auto current = existing();
    if (!current || *current != previous) throw Issue(localChanges);
    writeAtomically(folder_, providerFile, template_);
}

void Connector::connect() const {
    const std::string text = readText(folder_, listFile);
    if (text.find(className) != std::string::npos) throw Issue(alreadyThere);
    {
        const Descriptor folder = folderOf(folder_, providerFile);
        if (present(folder.get(), providerFile.name)) throw Issue(alreadyThere);
    }
    const auto close = text.rfind("];");
    if (close == std::string::npos || !plainList(text)) throw Issue(customFormat);

    std::string changed = text;
    changed.insert(close, line);
    // A list that cannot be rewritten is refused before the provider file is written at all.
    checkRewritable(folderOf(folder_, listFile).get(), listFile);

    writeNew(folder_, providerFile, template_);
    try {
        replace(text, changed);
    } catch (...) {
        // Take back only what is still exactly ours.
        const auto written = existing();
        if (written && *written == template_) {
            try {
                removeFile(folder_, providerFile);
            } catch (const std::system_error&) {
            }
        }
        throw;
    }
}

void Connector::replace(const std::string& read, const std::string& text) const {
    if (readBytes(folder_, listFile) != read) throw Issue(changedMeanwhile);
    writeAtomically(folder_, listFile, text);
}

void Connector::disconnect() const {
    const std::string text = readText(folder_, listFile);
    const std::string current = readBytes(folder_, providerFile);
    const auto at = registrationAt(text);
    if (current != template_ || occurrences(text, className) != 1 || at == std::string::npos) {
        throw Issue(editedProvider);
    }
    std::string changed = text;
    changed.erase(at, line.size());
    replace(text, changed);
    removeFile(folder_, providerFile);
}

}  // namespace TraceCore
