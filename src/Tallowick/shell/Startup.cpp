// What keeps a session running after its stored settings are read: the update checks, the
// 1-second poll with its hourly retention pass, and the scan of every registered project's
// drop folder for trace files.
#include <QCoreApplication>
#include <QTimer>

#include <memory>

#include "shell/DropFolders.hpp"
#include "shell/Session.hpp"
#include "shell/Updates.hpp"

namespace {

constexpr auto purgeInterval = std::chrono::seconds(3600);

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
    // Precise: a coarse timer may fire up to 5 % (50 ms) off its second by design.
    poll_->setTimerType(Qt::PreciseTimer);
    // The timer belongs to this session, and a queued tick is dropped once it is gone.
    connect(poll_, &QTimer::timeout, this, &Session::tick, Qt::QueuedConnection);
    poll_->start();
}

void Session::setWallClock(WallClock clock) { wall_ = std::move(clock); }

void Session::tick() {
    const auto now = wall_ ? wall_() : std::chrono::system_clock::now();
    if (days_ > 0 && now - lastPurge_ > purgeInterval) {
        restore();
        lastPurge_ = now;
    }
    // One poll at a time: a folder that takes longer than a second to read is not listed
    // again before its files were captured.
    if (history_->polling()) return;

    // The folders and their records as they stand now; the poll's thread reads the rest.
    std::vector<DropPoll::Project> folders;
    for (const QString& project : projects_)
        folders.push_back({project, defaults_.strings(QStringLiteral("packets.") + project).value_or(QStringList{})});
    history_->poll(std::move(folders), now);
}

void Session::listed(const QString& project, const std::optional<QStringList>& names,
                     const std::map<QString, QString>& sources) {
    if (names) defaults_.setStrings(QStringLiteral("packets.") + project, *names);
    for (const auto& [key, folder] : sources)
        if (defaults_.string(key) != folder) defaults_.setString(key, folder);
}
