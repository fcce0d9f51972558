#include "platform/CodeSignature.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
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
    return path == sealFolder ||
           (path.size() > sealFolder.size() && path.substr(0, sealFolder.size()) == sealFolder &&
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

class Assessment {
public:
    Assessment(const Manifest& manifest, std::string root) : root_(std::move(root)) {
        listed_.reserve(manifest.entries.size());
        for (const Entry& e : manifest.entries) listed_.emplace(e.path, &e);
    }

    std::optional<std::string> run(int rootFolder) {
        if (!folder(rootFolder, "", 0)) return std::nullopt;
        if (matched_ != listed_.size() || !sealSeen_ || !info_) return std::nullopt;
        return std::move(info_);
    }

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
            if (!entry(fd, name, path, info, *found->second, depth)) return false;
            ++matched_;
        }
        return true;
    }

    bool entry(int fd, const std::string& name, const std::string& path, const struct stat& info,
               const Entry& want, int depth) {
        if ((info.st_mode & 07777) != want.mode) return false;
        if (S_ISDIR(info.st_mode)) {
            if (want.type != 'd' || !acceptableMode(info.st_mode)) return false;
            Descriptor sub(openFolder(fd, name.c_str()));
            return sub && folder(sub.get(), path, depth + 1);
        }
        if (S_ISLNK(info.st_mode)) return want.type == 'l' && link(fd, name, path, want);
        if (S_ISREG(info.st_mode)) {
            if (want.type != 'f' || !acceptableMode(info.st_mode)) return false;
            if (std::uint64_t(info.st_size) != want.size) return false;
            return file(fd, name, path, info, want);
        }
        return false;  // devices, sockets and pipes have no place in a bundle
    }

    bool file(int fd, const std::string& name, const std::string& path, const struct stat& before,
              const Entry& want) {
        Descriptor in(openFile(fd, name.c_str()));
        if (!in) return false;
        struct stat info {};
        if (::fstat(in.get(), &info) != 0 || info.st_ino != before.st_ino || info.st_dev != before.st_dev)
            return false;
        const bool keep = path == infoPath;
        if (keep && want.size > maxInfo) return false;
        std::string kept;
        Digest digest;
        std::uint64_t total = 0;
        std::array<char, 65536> buffer{};
        for (;;) {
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
        // Where the link really leads, through any other links on the way: it must stay
        // inside, and it must lead somewhere.
        const std::string full = root_ + "/" + path;
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(full.c_str(), nullptr), &std::free);
        if (!real) return false;
        const std::string_view resolved(real.get());
        return resolved == root_ ||
               (resolved.size() > root_.size() && resolved.substr(0, root_.size()) == root_ &&
                resolved[root_.size()] == '/');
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

    std::string root_;
    std::unordered_map<std::string, const Entry*> listed_;
    std::size_t matched_ = 0;
    std::size_t seen_ = 0;
    bool sealSeen_ = false;
    std::optional<std::string> info_;
};

[[noreturn]] void fail(const std::string& path, int code = errno) {
    throw std::system_error(code, std::generic_category(), "Couldn’t copy " + path);
}

void copyFile(int from, int to, const std::string& name, const std::string& path) {
    Descriptor in(openFile(from, name.c_str()));
    if (!in) fail(path);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) fail(path);
    if (!S_ISREG(info.st_mode)) fail(path, EINVAL);
    // Non-blocking was only for the open.
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    Descriptor out(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) fail(path);
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(path);
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer.data() + done, std::size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                fail(path);
            }
            done += w;
        }
    }
    if (::fchmod(out.get(), info.st_mode & 0777) != 0) fail(path);
    if (::fsync(out.get()) != 0) fail(path);
}

void removeBelow(const std::string& path, int depth) noexcept {
    struct stat info {};
    if (depth > 4 * maxDepth || ::lstat(path.c_str(), &info) != 0) return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    {
        Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) return;
        // A read-only folder of the bundle must still give up its entries.
        ::fchmod(folder.get(), 0700);
        if (const auto entries = names(folder.get()))
            for (const std::string& name : *entries) removeBelow(path + "/" + name, depth + 1);
    }
    ::rmdir(path.c_str());
}

void copyFolder(int from, int to, const std::string& prefix, int depth) {
    if (depth > maxDepth) fail(prefix, ELOOP);
    const auto entries = names(from);
    if (!entries) fail(prefix.empty() ? std::string(".") : prefix);
    for (const std::string& name : *entries) {
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        struct stat info {};
        if (::fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) fail(path);
        if (S_ISDIR(info.st_mode)) {
            if (::mkdirat(to, name.c_str(), 0700) != 0) fail(path);
            Descriptor source(openFolder(from, name.c_str()));
            Descriptor target(openFolder(to, name.c_str()));
            if (!source || !target) fail(path);
            copyFolder(source.get(), target.get(), path, depth + 1);
            // The final mode only once the folder is filled: a read-only folder stays copyable.
            if (::fchmod(target.get(), info.st_mode & 0777) != 0) fail(path);
        } else if (S_ISREG(info.st_mode)) {
            copyFile(from, to, name, path);
        } else if (S_ISLNK(info.st_mode)) {
            std::array<char, PATH_MAX> target{};
            const ssize_t n = ::readlinkat(from, name.c_str(), target.data(), target.size());
            if (n < 0) fail(path);
            if (std::size_t(n) >= target.size()) fail(path, ENAMETOOLONG);
            target[std::size_t(n)] = '\0';
            if (::symlinkat(target.data(), to, name.c_str()) != 0) fail(path);
        } else {
            fail(path, ENOTSUP);
        }
    }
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

std::optional<Seal> readSeal(const std::string& bundle) {
    Descriptor root(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return std::nullopt;
    Descriptor contents(openFolder(root.get(), "Contents"));
    if (!contents) return std::nullopt;
    Descriptor seal(openFolder(contents.get(), "_CodeSignature"));
    if (!seal) return std::nullopt;
    auto manifest = readRegular(seal.get(), std::string(manifestName).c_str(), maxManifest);
    auto signature = readRegular(seal.get(), std::string(signatureName).c_str(), maxSignature);
    if (!manifest || !signature) return std::nullopt;
    return Seal{std::move(*manifest), std::move(*signature)};
}

std::optional<std::string> assess(const std::string& bundle, const Manifest& manifest) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(bundle.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    Descriptor root(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return std::nullopt;
    struct stat info {};
    if (::fstat(root.get(), &info) != 0 || !acceptableMode(info.st_mode)) return std::nullopt;
    return Assessment(manifest, real.get()).run(root.get());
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

void copy(const std::string& from, const std::string& to) {
    Descriptor source(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!source) fail(from);
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) fail(from);
    if (::mkdir(to.c_str(), 0700) != 0) fail(to);
    Descriptor target(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!target) fail(to);
    copyFolder(source.get(), target.get(), from, 0);
    if (::fchmod(target.get(), info.st_mode & 0777) != 0) fail(to);
}

void removeTree(const std::string& path) noexcept { removeBelow(path, 0); }

}  // namespace CodeSignature
