// What keeps a session running after its stored settings are read: the update checks, the
// 1-second poll with its hourly retention pass, and the scan of every registered project's
// drop folder for trace files.
#include <QCoreApplication>
#include <QTimer>

#include <memory>

#include "shell/DropFolders.hpp"
#include "shell/SerialQueue.hpp"
#include "shell/Session.hpp"
#include "shell/Updates.hpp"

namespace {

constexpr auto purgeInterval = std::chrono::seconds(3600);
// A leg of a poll is applied on the main thread in slices of about this long, so that a
// folder full of new files never holds the window.
constexpr auto applySlice = std::chrono::milliseconds(8);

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
    // One poll at a time: a folder that takes longer than a second to read is not listed
    // again before its files were captured.
    if (polling_) return;
    polling_ = true;

    // The folders and their records as they stand now; the poll thread reads the rest.
    std::vector<DropPoll::Project> folders;
    for (const QString& project : projects_)
        folders.push_back({project, defaults_.strings(QStringLiteral("packets.") + project).value_or(QStringList{})});
    auto job = std::make_shared<DropPoll>(std::move(folders), seenFiles_, now);
    readDropFolders(job);
}

void Session::readDropFolders(const std::shared_ptr<DropPoll>& job) {
    // The poll thread ends before this session goes, so its answer always finds it.
    poller_->post([this, job] {
        job->advance();
        QMetaObject::invokeMethod(this, [this, job] { applyDropFolders(job, 0); }, Qt::QueuedConnection);
    });
}

void Session::applyDropFolders(const std::shared_ptr<DropPoll>& job, std::size_t from) {
    const auto began = std::chrono::steady_clock::now();
    std::vector<DropPoll::Event>& events = job->events();
    for (std::size_t i = from; i < events.size(); ++i) {
        if (i > from && std::chrono::steady_clock::now() - began > applySlice) {
            QMetaObject::invokeMethod(this, [this, job, i] { applyDropFolders(job, i); }, Qt::QueuedConnection);
            return;
        }
        const QString& project = job->project(std::visit([](const auto& e) { return e.project; }, events[i])).folder;
        if (auto* file = std::get_if<DropPoll::File>(&events[i])) {
            capture(file->spans, project, file->recent ? Recency::recent : Recency::older);
            // Recorded whether or not the capture took the batch; written with the record.
            if (!file->spans.empty() && file->spans.front().extra().project) {
                const TraceCore::Span& first = file->spans.front();
                pendingSources_[QStringLiteral("source.") + QString::fromStdString(*first.extra().project + first.app)] = project;
            }
            continue;
        }
        const auto& listed = std::get<DropPoll::Listed>(events[i]);
        // The bookkeeping of a project is written once a poll.
        if (listed.changed) defaults_.setStrings(QStringLiteral("packets.") + project, listed.names);
        for (const auto& [key, folder] : pendingSources_)
            if (defaults_.string(key) != folder) defaults_.setString(key, folder);
        pendingSources_.clear();
    }
    events.clear();
    if (!job->finished()) {
        readDropFolders(job);
        return;
    }
    seenFiles_ = std::move(job->present());
    polling_ = false;
}
