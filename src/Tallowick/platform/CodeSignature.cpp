#include "platform/CodeSignature.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <plist/plist.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace CodeSignature {
namespace {

// Bounds that keep a hostile folder from costing unbounded time or memory.
constexpr std::size_t maxEntries = 200000;
constexpr int maxDepth = 64;
constexpr std::size_t maxManifest = 16u << 20;
constexpr std::size_t maxSignature = 64u << 10;
constexpr std::size_t maxInfo = 1u << 20;

constexpr mode_t forbiddenBits = S_ISUID | S_ISGID | S_IWGRP | S_IWOTH;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Hands the descriptor to someone who closes it (fdopendir).
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

struct DirectoryCloser {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// A folder below `parent`, never through a link.
int openFolder(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A regular file below `parent`, never through a link; O_NONBLOCK keeps a FIFO from
// blocking the open before its type is seen.
int openFile(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

// The names in a folder other than "." and "..". Nothing when it cannot be listed.
std::optional<std::vector<std::string>> names(int folder) {
    Descriptor copy(::dup(folder));
    if (!copy) return std::nullopt;
    Directory dir(::fdopendir(copy.get()));
    if (!dir) return std::nullopt;
    copy.release();
    std::vector<std::string> out;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") out.emplace_back(name);
        errno = 0;
    }
    if (errno != 0) return std::nullopt;
    return out;
}

std::optional<std::string> readRegular(int parent, const char* name, std::size_t limit) {
    Descriptor fd(openFile(parent, name));
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_size < 0 || std::uint64_t(info.st_size) > limit) return std::nullopt;
    std::string bytes;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        if (bytes.size() + std::size_t(n) > limit) return std::nullopt;
        bytes.append(buffer.data(), std::size_t(n));
    }
    return bytes;
}

std::string hex(const unsigned char* bytes, unsigned length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

class Digest {
public:
    Digest() : context_(EVP_MD_CTX_new()) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) context_.reset();
    }
    bool add(const void* data, std::size_t size) {
        return context_ && EVP_DigestUpdate(context_.get(), data, size) == 1;
    }
    std::optional<std::string> finish() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        if (!context_ || EVP_DigestFinal_ex(context_.get(), out, &length) != 1) return std::nullopt;
        return hex(out, length);
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context_;
};

bool cleanPath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return path.find('\0') == std::string_view::npos;
}

bool insideSeal(std::string_view path) {
    return path == sealFolder || (path.size() > sealFolder.size() && path.substr(0, sealFolder.size()) == sealFolder &&
                                  path[sealFolder.size()] == '/');
}

bool lowercaseHex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Splits off the text before the next space.
std::optional<std::string_view> field(std::string_view& rest) {
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos || space == 0) return std::nullopt;
    const std::string_view out = rest.substr(0, space);
    rest.remove_prefix(space + 1);
    return out;
}

std::optional<Entry> parseEntry(std::string_view line) {
    std::string_view rest = line;
    const auto type = field(rest);
    const auto mode = field(rest);
    const auto size = field(rest);
    const auto digest = field(rest);
    if (!type || !mode || !size || !digest) return std::nullopt;
    Entry entry;
    if (type->size() != 1 || (type->front() != 'f' && type->front() != 'd' && type->front() != 'l'))
        return std::nullopt;
    entry.type = type->front();
    if (mode->size() != 4) return std::nullopt;
    for (char c : *mode)
        if (c < '0' || c > '7') return std::nullopt;
    std::from_chars(mode->data(), mode->data() + mode->size(), entry.mode, 8);
    for (char c : *size)
        if (c < '0' || c > '9') return std::nullopt;
    const auto [end, error] = std::from_chars(size->data(), size->data() + size->size(), entry.size);
    if (error != std::errc() || end != size->data() + size->size()) return std::nullopt;
    if (entry.type == 'd') {
        if (*digest != "-" || entry.size != 0) return std::nullopt;
    } else {
        if (!lowercaseHex(*digest)) return std::nullopt;
        entry.digest = std::string(*digest);
    }
    if (!cleanPath(rest) || insideSeal(rest)) return std::nullopt;
    entry.path = std::string(rest);
    return entry;
}

bool acceptableMode(mode_t mode) { return (mode & forbiddenBits) == 0; }

bool sameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A descriptor's folder as a path that the kernel resolves from that folder, wherever it
// has been moved or whatever now bears its old name.
std::string throughDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::optional<std::string> realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

using Found = std::vector<std::pair<dev_t, ino_t>>;

class Assessment {
public:
    Assessment(const Manifest& manifest, const Control& control)
        : entries_(manifest.entries), control_(control), found_(manifest.entries.size()) {
        listed_.reserve(entries_.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) listed_.emplace(entries_[i].path, i);
    }

    std::optional<std::string> run(int root) {
        base_ = throughDescriptor(root);
        const std::optional<std::string> real = realPath(base_);
        if (!real) return std::nullopt;
        root_ = *real;
        if (!folder(root, "", 0)) return std::nullopt;
        if (matched_ != listed_.size() || !sealSeen_ || !info_) return std::nullopt;
        return std::move(info_);
    }
    // The entry found for each one listed, once run() succeeded.
    Found& found() noexcept { return found_; }

private:
    bool folder(int fd, const std::string& prefix, int depth) {
        if (depth > maxDepth) return false;
        const auto entries = names(fd);
        if (!entries) return false;
        for (const std::string& name : *entries) {
            if (++seen_ > maxEntries) return false;
            const std::string path = prefix.empty() ? name : prefix + "/" + name;
            struct stat info {};
            if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
            if (path == sealFolder) {
                if (!seal(fd, name, info)) return false;
                continue;
            }
            const auto found = listed_.find(path);
            if (found == listed_.end()) return false;  // an entry the manifest does not list
            if (!entry(fd, name, path, info, entries_[found->second], depth)) return false;
            found_[found->second] = {info.st_dev, info.st_ino};
            ++matched_;
        }
        return true;
    }

    bool entry(int fd, const std::string& name, const std::string& path, const struct stat& info, const Entry& want,
               int depth) {
        if ((info.st_mode & 07777) != want.mode) return false;
        if (S_ISDIR(info.st_mode)) {
            if (want.type != 'd' || !acceptableMode(info.st_mode)) return false;
            Descriptor sub(openFolder(fd, name.c_str()));
            struct stat opened {};
            if (!sub || ::fstat(sub.get(), &opened) != 0 || !sameEntry(opened, info)) return false;
            return folder(sub.get(), path, depth + 1);
        }
        if (S_ISLNK(info.st_mode)) return want.type == 'l' && link(fd, name, path, want);
        if (S_ISREG(info.st_mode)) {
            if (want.type != 'f' || !acceptableMode(info.st_mode)) return false;
            if (std::uint64_t(info.st_size) != want.size) return false;
            return file(fd, name, path, info, want);
        }
        return false;  // devices, sockets and pipes have no place in a bundle
    }

    bool file(int fd, const std::string& name, const std::string& path, const struct stat& before, const Entry& want) {
        Descriptor in(openFile(fd, name.c_str()));
        if (!in) return false;
        struct stat info {};
        if (::fstat(in.get(), &info) != 0 || !sameEntry(info, before)) return false;
        const bool keep = path == infoPath;
        if (keep && want.size > maxInfo) return false;
        std::string kept;
        Digest digest;
        std::uint64_t total = 0;
        std::array<char, 65536> buffer{};
        for (;;) {
            if (control_.stopped()) throw Stopped();
            const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) break;
            total += std::uint64_t(n);
            if (total > want.size || !digest.add(buffer.data(), std::size_t(n))) return false;
            if (keep) kept.append(buffer.data(), std::size_t(n));
        }
        if (total != want.size || digest.finish() != want.digest) return false;
        if (keep) info_ = std::move(kept);
        return true;
    }

    bool link(int fd, const std::string& name, const std::string& path, const Entry& want) {
        std::array<char, PATH_MAX> target{};
        const ssize_t n = ::readlinkat(fd, name.c_str(), target.data(), target.size());
        if (n <= 0 || std::size_t(n) >= target.size()) return false;
        const std::string_view text(target.data(), std::size_t(n));
        if (text.front() == '/' || std::uint64_t(n) != want.size) return false;
        Digest digest;
        if (!digest.add(text.data(), text.size()) || digest.finish() != want.digest) return false;
        // Where the link really leads, through any other links on the way and from the
        // folder being assessed: it must stay inside, and it must lead somewhere.
        const std::optional<std::string> resolved = realPath(base_ + "/" + path);
        if (!resolved) return false;
        return *resolved == root_ ||
               (resolved->size() > root_.size() && resolved->compare(0, root_.size(), root_) == 0 &&
                (*resolved)[root_.size()] == '/');
    }

    // The seal folder holds exactly the manifest and its signature.
    bool seal(int fd, const std::string& name, const struct stat& info) {
        if (!S_ISDIR(info.st_mode) || !acceptableMode(info.st_mode)) return false;
        Descriptor sub(openFolder(fd, name.c_str()));
        if (!sub) return false;
        const auto entries = names(sub.get());
        if (!entries || entries->size() != 2) return false;
        for (const std::string& file : *entries) {
            if (file != manifestName && file != signatureName) return false;
            struct stat fileInfo {};
            if (::fstatat(sub.get(), file.c_str(), &fileInfo, AT_SYMLINK_NOFOLLOW) != 0) return false;
            if (!S_ISREG(fileInfo.st_mode) || !acceptableMode(fileInfo.st_mode)) return false;
        }
        sealSeen_ = true;
        return true;
    }

    const std::vector<Entry>& entries_;
    std::string base_;  // the root folder, through its descriptor
    std::string root_;  // where that is now
    const Control& control_;
    std::unordered_map<std::string, std::size_t> listed_;  // path → manifest entry
    Found found_;
    std::size_t matched_ = 0;
    std::size_t seen_ = 0;
    bool sealSeen_ = false;
    std::optional<std::string> info_;
};

[[noreturn]] void fail(const std::string& path, int code = errno) {
    throw std::system_error(code, std::generic_category(), "Couldn’t copy " + path);
}

void writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail(path);
        }
        done += std::size_t(w);
    }
}

std::string_view baseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The listed entries, copied folder by folder from the folders they were found in. A
// difference ends the copy with false before anything of that entry is written, except
// for a changed byte of a file, which only its digest shows, at its end.
class Copier {
public:
    Copier(const Manifest& manifest, const Found& found, const Seal& seal, const Control& control)
        : entries_(manifest.entries), found_(found), seal_(seal), control_(control) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const std::string_view path = entries_[i].path;
            const std::size_t slash = path.rfind('/');
            children_[slash == std::string_view::npos ? std::string_view() : path.substr(0, slash)].push_back(i);
        }
    }

    bool run(int from, int to) { return folder(from, to, "", 0) && copied_ == entries_.size() && sealWritten_; }

private:
    bool folder(int from, int to, std::string_view prefix, int depth) {
        if (depth > maxDepth) return false;
        const auto children = children_.find(prefix);
        if (children == children_.end()) return true;
        for (const std::size_t i : children->second) {
            const Entry& want = entries_[i];
            if (control_.copying) control_.copying(want.path);
            if (control_.stopped()) throw Stopped();
            const std::string name(baseName(want.path));
            const bool same = want.type == 'd'   ? subfolder(from, to, name, want, found_[i], depth)
                              : want.type == 'f' ? file(from, to, name, want, found_[i])
                                                 : link(from, to, name, want, found_[i]);
            if (!same) return false;
            ++copied_;
        }
        return true;
    }

    static bool isFound(const struct stat& info, const std::pair<dev_t, ino_t>& found) {
        return info.st_dev == found.first && info.st_ino == found.second;
    }

    bool subfolder(int from, int to, const std::string& name, const Entry& want, const std::pair<dev_t, ino_t>& found,
                   int depth) {
        Descriptor source(openFolder(from, name.c_str()));
        struct stat info {};
        if (!source || ::fstat(source.get(), &info) != 0 || !isFound(info, found) ||
            (info.st_mode & 07777) != want.mode)
            return false;
        if (::mkdirat(to, name.c_str(), 0700) != 0) fail(want.path);
        Descriptor target(openFolder(to, name.c_str()));
        if (!target) fail(want.path);
        if (!folder(source.get(), target.get(), want.path, depth + 1)) return false;
        if (want.path == sealFolder.substr(0, sealFolder.rfind('/'))) writeSeal(target.get());
        // The final mode only once the folder is filled: a read-only folder stays copyable.
        if (::fchmod(target.get(), want.mode & 0777) != 0) fail(want.path);
        return true;
    }

    bool file(int from, int to, const std::string& name, const Entry& want, const std::pair<dev_t, ino_t>& found) {
        Descriptor in(openFile(from, name.c_str()));
        struct stat info {};
        if (!in || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode) || !isFound(info, found) ||
            (info.st_mode & 07777) != want.mode || std::uint64_t(info.st_size) != want.size)
            return false;
        // Non-blocking was only for the open.
        ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
        Descriptor out(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out) fail(want.path);
        Digest digest;
        std::uint64_t total = 0;
        std::vector<char> buffer(1u << 20);
        for (;;) {
            if (control_.stopped()) throw Stopped();
            // Never more than the listed size, and one byte past it to see that it grew.
            const std::uint64_t left = want.size - total;
            const std::size_t room = left == 0 ? 1 : std::size_t(std::min<std::uint64_t>(buffer.size(), left));
            const ssize_t n = ::read(in.get(), buffer.data(), room);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(want.path);
            }
            if (n == 0) break;
            if (std::uint64_t(n) > left) return false;
            if (!digest.add(buffer.data(), std::size_t(n))) fail(want.path, ENOMEM);
            writeAll(out.get(), buffer.data(), std::size_t(n), want.path);
            total += std::uint64_t(n);
        }
        if (total != want.size || digest.finish() != want.digest) return false;
        if (::fchmod(out.get(), want.mode & 0777) != 0) fail(want.path);
        if (::fsync(out.get()) != 0) fail(want.path);
        return true;
    }

    bool link(int from, int to, const std::string& name, const Entry& want, const std::pair<dev_t, ino_t>& found) {
        struct stat info {};
        if (::fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode) ||
            !isFound(info, found))
            return false;
        std::array<char, PATH_MAX> target{};
        const ssize_t n = ::readlinkat(from, name.c_str(), target.data(), target.size());
        if (n <= 0 || std::size_t(n) >= target.size() || std::uint64_t(n) != want.size) return false;
        Digest digest;
        if (!digest.add(target.data(), std::size_t(n)) || digest.finish() != want.digest) return false;
        target[std::size_t(n)] = '\0';
        if (::symlinkat(target.data(), to, name.c_str()) != 0) fail(want.path);
        return true;
    }

    // The seal as it was checked, not as the folder holds it now.
    void writeSeal(int contents) {
        const std::string name(baseName(sealFolder));
        const std::string path(sealFolder);
        if (::mkdirat(contents, name.c_str(), 0700) != 0) fail(path);
        Descriptor folder(openFolder(contents, name.c_str()));
        if (!folder) fail(path);
        for (const auto& [file, bytes] :
             {std::pair{manifestName, &seal_.manifest}, {signatureName, &seal_.signature}}) {
            const std::string fileName(file);
            Descriptor out(
                ::openat(folder.get(), fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!out) fail(path + "/" + fileName);
            writeAll(out.get(), bytes->data(), bytes->size(), path + "/" + fileName);
            if (::fchmod(out.get(), 0644) != 0 || ::fsync(out.get()) != 0) fail(path + "/" + fileName);
        }
        if (::fchmod(folder.get(), 0755) != 0) fail(path);
        sealWritten_ = true;
    }

    const std::vector<Entry>& entries_;
    const Found& found_;
    const Seal& seal_;
    const Control& control_;
    std::unordered_map<std::string_view, std::vector<std::size_t>> children_;  // folder → its entries
    std::size_t copied_ = 0;
    bool sealWritten_ = false;
};

void removeBelow(int parent, const std::string& name, int depth) noexcept;

// Removes everything in a folder, read-only folders included, never following a link.
void removeContents(int folder, int depth) noexcept {
    // A read-only folder of the bundle must still give up its entries.
    ::fchmod(folder, 0700);
    if (const auto entries = names(folder))
        for (const std::string& entry : *entries) removeBelow(folder, entry, depth + 1);
}

// Removes `name` below `parent` and, for a folder, everything in it.
void removeBelow(int parent, const std::string& name, int depth) noexcept {
    struct stat info {};
    if (depth > 4 * maxDepth || ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlinkat(parent, name.c_str(), 0);
        return;
    }
    {
        Descriptor folder(openFolder(parent, name.c_str()));
        if (!folder) return;
        removeContents(folder.get(), depth);
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// The folder holding `path` and the last part of its name.
std::pair<std::string, std::string> split(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

void removeNamed(const std::string& path) noexcept {
    const auto [folder, name] = split(path);
    Descriptor parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent && !name.empty() && name != "." && name != "..") removeBelow(parent.get(), name, 0);
}

bool stagingName(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
    for (const char c : name.substr(prefix.size()))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

std::optional<Manifest> parseManifest(std::string_view text) {
    if (text.empty() || text.back() != '\n') return std::nullopt;
    text.remove_suffix(1);
    Manifest manifest;
    std::size_t start = 0;
    std::size_t line = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view row = text.substr(start, end - start);
        start = end + 1;
        if (line == 0) {
            if (row != header) return std::nullopt;
        } else if (line == 1) {
            constexpr std::string_view key = "identifier ";
            if (row.substr(0, key.size()) != key) return std::nullopt;
            const std::string_view id = row.substr(key.size());
            if (id.empty() || id.find(' ') != std::string_view::npos) return std::nullopt;
            manifest.identifier = std::string(id);
        } else {
            if (manifest.entries.size() >= maxEntries) return std::nullopt;
            std::optional<Entry> entry = parseEntry(row);
            if (!entry) return std::nullopt;
            if (!manifest.entries.empty() && !(manifest.entries.back().path < entry->path)) return std::nullopt;
            manifest.entries.push_back(std::move(*entry));
        }
        ++line;
    }
    if (line < 2) return std::nullopt;
    return manifest;
}

std::optional<std::int64_t> buildNumber(std::string_view plist) {
    if (plist.empty() || plist.size() > maxInfo) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(plist.data(), std::uint32_t(plist.size()), &root);
    if (!root) return std::nullopt;
    const std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    const plist_t item = plist_dict_get_item(root, "CFBundleVersion");
    if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(item, &length);
    if (!text) return std::nullopt;
    std::string_view value(text, std::size_t(length));
    const bool negative = !value.empty() && value.front() == '-';
    if (!value.empty() && (value.front() == '+' || negative)) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    for (char c : value)
        if (c < '0' || c > '9') return std::nullopt;
    const std::string digits = negative ? "-" + std::string(value) : std::string(value);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

Bundle::Bundle(int root, std::string path) noexcept : root_(root), path_(std::move(path)) {}

Bundle::Bundle(Bundle&& other) noexcept
    : root_(std::exchange(other.root_, -1)), path_(std::move(other.path_)), manifest_(std::move(other.manifest_)),
      found_(std::move(other.found_)) {}

Bundle& Bundle::operator=(Bundle&& other) noexcept {
    if (this != &other) {
        if (root_ >= 0) ::close(root_);
        root_ = std::exchange(other.root_, -1);
        path_ = std::move(other.path_);
        manifest_ = std::move(other.manifest_);
        found_ = std::move(other.found_);
    }
    return *this;
}

Bundle::~Bundle() {
    if (root_ >= 0) ::close(root_);
}

std::optional<Bundle> Bundle::open(const std::string& path) {
    const int root = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0) return std::nullopt;
    return Bundle(root, path);
}

std::optional<Seal> Bundle::readSeal() const {
    Descriptor contents(openFolder(root_, "Contents"));
    if (!contents) return std::nullopt;
    Descriptor seal(openFolder(contents.get(), "_CodeSignature"));
    if (!seal) return std::nullopt;
    auto manifest = readRegular(seal.get(), std::string(manifestName).c_str(), maxManifest);
    auto signature = readRegular(seal.get(), std::string(signatureName).c_str(), maxSignature);
    if (!manifest || !signature) return std::nullopt;
    return Seal{std::move(*manifest), std::move(*signature)};
}

std::optional<std::string> Bundle::assess(const Manifest& manifest, const Control& control) {
    manifest_.reset();
    found_.clear();
    struct stat info {};
    if (::fstat(root_, &info) != 0 || !acceptableMode(info.st_mode)) return std::nullopt;
    Assessment assessment(manifest, control);
    std::optional<std::string> plist = assessment.run(root_);
    if (!plist) return std::nullopt;
    manifest_ = manifest;
    found_ = std::move(assessment.found());
    return plist;
}

bool Bundle::copy(const std::string& to, const Seal& seal, const Control& control) const {
    if (!manifest_) fail(path_, EINVAL);  // nothing assessed, nothing to copy
    struct stat info {};
    if (::fstat(root_, &info) != 0) fail(path_);
    if (::mkdir(to.c_str(), 0700) != 0) fail(to);
    Descriptor target(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!target) fail(to);
    if (!Copier(*manifest_, found_, seal, control).run(root_, target.get())) return false;
    if (::fchmod(target.get(), info.st_mode & 0777) != 0) fail(to);
    return true;
}

void removeTree(const std::string& path) noexcept { removeNamed(path); }

Staging::Staging(const std::string& folder, std::string_view prefix) {
    std::string pattern = folder + (folder == "/" ? "" : "/") + std::string(prefix) + "XXXXXX";
    const auto failed = [&folder](int code) {
        return std::system_error(code, std::generic_category(), "Couldn’t make a staging folder in " + folder);
    };
    if (!::mkdtemp(pattern.data())) throw failed(errno);
    lock_ = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        removeNamed(pattern);
        if (lock_ >= 0) ::close(lock_);
        throw failed(code);
    }
    path_ = std::move(pattern);
}

Staging::~Staging() {
    removeNamed(path_);
    ::close(lock_);
}

void removeStale(const std::string& folder, std::string_view prefix, uid_t owner) noexcept {
    Descriptor parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return;
    const auto entries = names(parent.get());
    if (!entries) return;
    for (const std::string& name : *entries) {
        if (!stagingName(name, prefix)) continue;
        Descriptor staging(openFolder(parent.get(), name.c_str()));
        struct stat info {};
        if (!staging || ::fstat(staging.get(), &info) != 0 || info.st_uid != owner) continue;
        // Held by a copy under way, in this process or another.
        if (::flock(staging.get(), LOCK_EX | LOCK_NB) != 0) continue;
        removeContents(staging.get(), 0);
        // Only the folder that was emptied, should the name have been taken meanwhile.
        struct stat now {};
        if (::fstatat(parent.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameEntry(now, info))
            ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace CodeSignature
