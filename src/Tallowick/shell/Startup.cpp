// What keeps a session running after its stored settings are read: the update checks, the
// 1-second poll with its hourly retention pass, and the scan of every registered project's
// drop folder for trace files.
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "TraceCore/Json.hpp"
#include "shell/Session.hpp"
#include "shell/Updates.hpp"

namespace {

constexpr std::int64_t fileLimit = 4194304;
constexpr auto purgeInterval = std::chrono::seconds(3600);
constexpr double recentSeconds = 5;
const char dropFolder[] = "/storage/framework/tallowick";

// The whole name matches ^[a-f0-9]{16}\.json$.
bool traceFileName(std::string_view name) {
    if (name.size() != 21 || name.substr(16) != ".json") return false;
    for (char c : name.substr(0, 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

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
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > fileLimit) return std::nullopt;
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
        if (bytes.size() + std::size_t(n) > std::size_t(fileLimit)) return std::nullopt;
        bytes.append(buffer.data(), std::size_t(n));
    }
    return bytes;
}

}  // namespace

void Session::start() { start(QCoreApplication::arguments()); }

void Session::start(const QStringList& arguments) {
    if (poll_) return;
    restore();
    listen();
    Updates::shared().start();
    if (arguments.contains(QStringLiteral("--sample"))) toggleExamples();
    poll_ = new QTimer(this);
    poll_->setInterval(1000);
    // The timer belongs to this session, and a queued tick is dropped once it is gone.
    connect(poll_, &QTimer::timeout, this,
            [this] { QMetaObject::invokeMethod(this, &Session::tick, Qt::QueuedConnection); });
    poll_->start();
}

void Session::setWallClock(WallClock clock) { wall_ = std::move(clock); }

void Session::tick() {
    const auto now = wall_ ? wall_() : std::chrono::system_clock::now();
    if (days_ > 0 && now - lastPurge_ > purgeInterval) {
        restore();
        lastPurge_ = now;
    }

    std::set<std::string> present;
    // A copy: capturing may change what the session holds, never which folders are polled.
    const QStringList folders = projects_;
    for (const QString& project : folders) {
        std::string root = QFile::encodeName(project).toStdString();
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        const std::string folder = root + dropFolder;
        // A project reached through a link anywhere on the way is not polled.
        if (!unlinked(folder)) continue;
        const std::optional<std::vector<std::string>> entries = listing(folder);
        if (!entries) continue;

        const QString recordKey = QStringLiteral("packets.") + project;
        std::set<std::string> known;
        for (const QString& name : defaults_.strings(recordKey).value_or(QStringList{}))
            known.insert(QFile::encodeName(name).toStdString());
        std::set<std::string> names;

        for (const std::string& name : *entries) {
            if (!traceFileName(name)) continue;
            names.insert(name);
            const std::string path = folder + "/" + name;
            present.insert(path);
            // Seen before: by name alone, before any attribute or byte of it is read.
            if (seenFiles_.count(path) || known.count(name)) continue;
            if (!unlinked(path)) continue;
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > fileLimit) continue;
            const std::optional<std::string> bytes = readTraceFile(path);
            if (!bytes) continue;
            const std::optional<std::vector<TraceCore::Span>> spans = TraceCore::Json::decodeSpans(*bytes);
            if (!spans) continue;

            const auto modified = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
            const double age = std::chrono::duration<double>(now - modified).count();
            capture(*spans, project, std::fabs(age) < recentSeconds ? Recency::recent : Recency::older);

            if (!spans->empty() && spans->front().project) {
                const TraceCore::Span& first = spans->front();
                defaults_.setString(QStringLiteral("source.") + QString::fromStdString(*first.project + first.app),
                                    project);
            }
        }

        if (names != known) {
            QStringList record;
            for (const std::string& name : names) record.append(QString::fromStdString(name));
            defaults_.setStrings(recordKey, record);
        }
    }
    seenFiles_ = std::move(present);
}
