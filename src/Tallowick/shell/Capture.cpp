// The capture road: every batch of spans, from a datagram or a drop file, enters here.
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <limits>

#include "TraceCore/Archive.hpp"
#include "shell/ArchiveWriter.hpp"
#include "platform/Notifications.hpp"
#include "shell/Presentation.hpp"
#include "shell/Session.hpp"

using TraceCore::Kind;
using TraceCore::ProjectGroup;
using TraceCore::Span;

namespace {

constexpr std::size_t maxNotified = 500;
constexpr auto notificationInterval = std::chrono::seconds(8);

// The path with every symbolic link resolved; a path that cannot be resolved (it does
// not exist) is kept as written, without "." and ".." parts.
QString resolved(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

}  // namespace

void Session::capture(const std::vector<Span>& batch, const std::optional<QString>& folder, Recency recency) {
    if (paused_) return;
    if (batch.empty() || batch.size() > TraceCore::History::maxSpans) return;
    // The whole batch is checked before anything changes, so a bad one costs no rebuild.
    const TraceCore::Id& trace = batch.front().trace;
    for (const Span& span : batch)
        if (span.trace != trace || !span.valid()) return;

    std::optional<std::string> project;
    if (folder) project = ProjectGroup::key(resolved(*folder).toStdString());
    // Where a span comes from is ours to say, and revisions are read here, never taken
    // from the sender.
    const auto stamp = [&project](Span& span) {
        // A span without the rarer members gets their box only for a project to hold.
        if (project) span.editExtra().localProject = project;
        else if (span.hasExtra()) span.editExtra().localProject.reset();
        if (span.hasExtra()) span.editExtra().revision.reset();
    };
    const bool recent = recency == Recency::recent;

    // A batch that changes no stored span (copies of what the trace holds, or anything for
    // a full trace) changes nothing: no redraw, no lookups, no store. The over-budget check
    // still looks at it: a root request that arrives again may notify. A full trace takes
    // nothing whatever the batch holds, so only the span that check reads is stamped
    // (unless an archive answer that brings another history is awaited).
    if (!awaiting_ && live_.full(trace.view())) {
        const auto root = std::find_if(batch.begin(), batch.end(), [](const Span& span) { return !span.parent; });
        if (notification_ && recent && root != batch.end()) {
            Span first = *root;
            stamp(first);
            notifyOverBudget({first});
        }
        return;
    }
    std::vector<Span> stamped = batch;
    for (Span& span : stamped) stamp(span);
    const bool added = live_.add(stamped);
    const bool archived = days_ > 0 && archiving_;
    // While an archive answer that decides the history is awaited, whether the batch is
    // stored is decided on the history it brings.
    if (awaiting_)
        journal([stamped](TraceCore::History& live) { return live.add(stamped); },
                archived ? std::optional(trace) : std::nullopt, true, added);
    if (!added) {
        if (notification_ && recent) notifyOverBudget(stamped);
        return;
    }
    emit changed();

    if (recent) {
        for (const Span& span : stamped) {
            if (span.kind != Kind::request && span.kind != Kind::job) continue;
            if (defaults_.boolean("disableGit")) continue;
            const std::optional<QString> where = folder ? folder : mappedFolder(span);
            if (!where) continue;
            lookUpRevision(*where, span);
        }
    }

    // Written behind: the next flush stores the trace's latest version and purges.
    if (archived && !awaiting_) markChanged(trace, true);

    if (notification_ && recent) notifyOverBudget(stamped);
}

void Session::notifyOverBudget(const std::vector<Span>& batch) {
    // Only the batch's first top-level span counts, whatever follows it.
    const auto root = std::find_if(batch.begin(), batch.end(), [](const Span& span) { return !span.parent; });
    if (root == batch.end() || root->kind != Kind::request) return;
    if (const std::optional<ProjectGroup> active = group(); active && !active->includes(root->projectKey())) return;

    double limit = double(budget_);
    if (root->extra().limits) {
        const auto own = root->extra().limits->find("requestMs");
        if (own != root->extra().limits->end()) limit = own->second;
    }
    if (!(root->duration > limit * 1000)) return;

    const auto now = now_();
    if (lastNotification_ && now - *lastNotification_ < notificationInterval) return;
    const std::string trace = root->trace.str();
    if (notified_.count(trace)) return;

    lastNotification_ = now;
    if (notified_.size() > maxNotified) notified_.clear();
    notified_.insert(trace);
    if (!notifications_) return;
    notifications_->post(QString::fromStdString(trace),
                         QString::fromStdString("Request over budget \u00B7 " + elapsed(root->duration)),
                         QString::fromStdString(root->app + " \u00B7 " + root->name));
}

void Session::lookUpRevision(const QString& folder, const Span& span) {
    const std::string path = folder.toStdString();
    const std::string trace = span.trace.str();
    const std::string id = span.id.str();
    const double start = span.start;
    RevisionReader reader = readRevision_;
    // The pool belongs to this session and its destructor waits for every task, so the
    // task may post its result to the session; a result for a span that is gone by then
    // finds nothing and stops.
    lookups_.start([this, reader, path, trace, id, start] {
        std::optional<TraceCore::Revision> revision = reader(path);
        if (!revision) return;
        QMetaObject::invokeMethod(
            this,
            [this, trace, id, start, revision = std::move(*revision)] {
                if (defaults_.boolean("disableGit")) return;
                for (const TraceCore::SpanRef& stored : live_.spanRefs(trace)) {
                    if (stored->id.view() != id || stored->start != start) continue;
                    Span updated = *stored;
                    updated.editExtra().revision = revision;
                    applyRevision(updated);
                    return;
                }
            },
            Qt::QueuedConnection);
    });
}

void Session::applyRevision(const Span& span) {
    // In place: a full trace (2000 spans) takes no further span through add(), but the
    // stored span may still learn its revision.
    if (!live_.replace(span)) return;
    const bool archived = days_ > 0 && archiving_;
    if (awaiting_)
        journal([span](TraceCore::History& live) { return live.replace(span); },
                archived ? std::optional(span.trace) : std::nullopt, false, true);
    emit changed();
    if (archived && !awaiting_) markChanged(span.trace, false);
}

std::optional<QString> Session::mappedFolder(const Span& span) const {
    if (!span.extra().project) return std::nullopt;
    const std::optional<QString> remembered =
        defaults_.string(QStringLiteral("source.") + QString::fromStdString(*span.extra().project + span.app));
    const std::string& wanted = span.extra().localProject ? *span.extra().localProject : *span.extra().project;
    for (const QString& folder : projects_)
        if (ProjectGroup::key(folder.toStdString()) == wanted) return folder;
    if (remembered && projects_.contains(*remembered)) return remembered;
    return std::nullopt;
}

void Session::setNotifications(bool on) {
    if (!on) {
        notification_ = false;
        defaults_.setBoolean("notify", false);
        emit changed();
        return;
    }
    if (!notifications_) return;
    notifications_->requestAuthorization(
        [this](bool granted) {
            notification_ = granted;
            defaults_.setBoolean("notify", granted);
            emit changed();
            if (!granted) setError(QStringLiteral("Allow Tallowick in the desktop’s notification settings."));
        },
        [this](QString failure) { setError(std::move(failure)); });
}

void Session::clear() {
    if (!archiving_) {
        if (const std::optional<ProjectGroup> active = group()) {
            TraceCore::History kept = live_;
            for (const TraceCore::Trace& trace : scoped()) kept.remove(trace.id());
            setLive(std::move(kept));
        } else {
            setLive(TraceCore::History());
        }
        setBaseline(std::nullopt);
        reset();
        return;
    }
    // The live traces go when the archive has let their rows go; what is captured
    // meanwhile stays. The scope is the one in force when the writer gets the work.
    sendToArchive(
        [this]() -> ArchiveTask {
            std::vector<std::string> ids;
            std::shared_ptr<TraceCore::History> kept;
            if (group()) {
                for (const TraceCore::Trace& trace : scoped()) ids.push_back(trace.id());
                kept = std::make_shared<TraceCore::History>(live_);
                for (const std::string& id : ids) kept->remove(id);
            } else {
                kept = std::make_shared<TraceCore::History>();
            }
            const bool all = !group();
            return [this, ids = std::move(ids), kept, all](std::unique_ptr<TraceCore::Archive>& archive) {
                std::optional<QString> failed;
                try {
                    // Switched off meanwhile: the live traces go without their rows.
                    if (archive && all) archive->clear();
                    if (archive && !all) archive->remove(ids);
                } catch (const std::exception& failure) {
                    failed = QString::fromUtf8(failure.what());
                }
                QMetaObject::invokeMethod(
                    this,
                    [this, kept, failed] {
                        if (failed) {
                            setError(*failed);
                            answered({});
                            return;
                        }
                        answered([kept](TraceCore::History& live) { live = std::move(*kept); });
                        setBaseline(std::nullopt);
                        reset();
                    },
                    Qt::QueuedConnection);
            };
        },
        true);
}

void Session::registerFolder(const QString& folder) {
    const QString path = resolved(folder);
    if (projects_.contains(path)) return;
    QStringList folders = projects_;
    folders.append(path);
    setProjects(std::move(folders));
}
