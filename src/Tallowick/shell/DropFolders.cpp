#include "shell/DropFolders.hpp"

#include <QFile>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "TraceCore/Json.hpp"

namespace {

constexpr double recentSeconds = 5;
const char dropFolder[] = "/storage/framework/tallowick";

// Whether resolving links in the path leaves it as it is (false when it cannot be resolved).
bool unlinked(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real && path == real.get();
}

// The entry names of a folder in listing order; nothing when it cannot be listed.
std::optional<std::vector<std::string>> listing(const std::string& folder) {
    struct Closer {
        void operator()(DIR* d) const noexcept { ::closedir(d); }
    };
    std::unique_ptr<DIR, Closer> dir(::opendir(folder.c_str()));
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        names.emplace_back(entry->d_name);
        errno = 0;
    }
    if (errno != 0) return std::nullopt;
    return names;
}

// A regular file of at most the limit, read whole without following a link.
std::optional<std::string> readTraceFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > DropPoll::fileLimit) return std::nullopt;
    std::string bytes;
    bytes.reserve(std::size_t(info.st_size));
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        // Grown past the limit since it was measured: not a trace file any more.
        if (bytes.size() + std::size_t(n) > std::size_t(DropPoll::fileLimit)) return std::nullopt;
        bytes.append(buffer.data(), std::size_t(n));
    }
    return bytes;
}

}  // namespace

bool DropPoll::traceFileName(std::string_view name) {
    if (name.size() != 21 || name.substr(16) != ".json") return false;
    for (char c : name.substr(0, 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

DropPoll::DropPoll(std::vector<Project> projects, std::set<std::string> seen, std::chrono::system_clock::time_point now)
    : projects_(std::move(projects)), seen_(std::move(seen)), now_(now) {}

void DropPoll::advance(std::size_t bytes) {
    events_.clear();
    std::size_t read = 0;
    while (project_ < projects_.size()) {
        const Project& project = projects_[project_];
        if (!entries_) {
            std::string root = QFile::encodeName(project.folder).toStdString();
            while (root.size() > 1 && root.back() == '/') root.pop_back();
            drop_ = root + dropFolder;
            // A project reached through a link anywhere on the way is not polled, and one
            // whose folder cannot be listed is skipped with its record as it is.
            if (unlinked(drop_)) entries_ = listing(drop_);
            if (!entries_) {
                ++project_;
                continue;
            }
            entry_ = 0;
            known_.clear();
            names_.clear();
            for (const QString& name : project.recorded) known_.insert(QFile::encodeName(name).toStdString());
        }

        for (; entry_ < entries_->size(); ++entry_) {
            if (read >= bytes) return;  // the rest in the next leg
            const std::string& name = (*entries_)[entry_];
            if (!traceFileName(name)) continue;
            names_.insert(name);
            const std::string path = drop_ + "/" + name;
            present_.insert(path);
            // Seen before: by name alone, before any attribute or byte of it is read.
            if (seen_.count(path) || known_.count(name)) continue;
            if (!unlinked(path)) continue;
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > fileLimit) continue;
            const std::optional<std::string> text = readTraceFile(path);
            if (!text) continue;
            read += text->size() + 1;
            std::optional<std::vector<TraceCore::Span>> spans = TraceCore::Json::decodeSpans(*text);
            if (!spans) continue;
            const auto modified = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
            const double age = std::chrono::duration<double>(now_ - modified).count();
            events_.push_back(File{project_, std::move(*spans), std::fabs(age) < recentSeconds});
        }

        Listed listed{project_, {}, names_ != known_};
        if (listed.changed)
            for (const std::string& name : names_) listed.names.append(QString::fromStdString(name));
        events_.push_back(std::move(listed));
        entries_.reset();
        ++project_;
    }
}
