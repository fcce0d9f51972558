// The capture road: every batch of spans, from a datagram or a drop file, enters here.
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <limits>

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

void Session::capture(std::vector<Span> batch, const std::optional<QString>& folder, Recency recency) {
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
    // Only the batch's first top-level span counts for the over-budget check, whatever
    // follows it.
    const auto root = std::find_if(batch.begin(), batch.end(), [](const Span& span) { return !span.parent; });
    const bool notifies = notification_ && recent && root != batch.end();

    // A batch that changes no stored span (copies of what the trace holds, or anything for
    // a full trace) changes nothing: no redraw, no lookups, no store. The over-budget check
    // still looks at it: a root request that arrives again may notify. A full trace takes
    // nothing whatever the batch holds, so only the span that check reads is stamped
    // (unless an archive answer that brings another history is awaited).
    if (history_->full(trace.view())) {
        if (notifies) {
            Span first = *root;
            stamp(first);
            notifyOverBudget(first);
        }
        return;
    }
    for (Span& span : batch) stamp(span);
    // The batch moves into the history; kept past it are only the spans read afterwards.
    std::optional<Span> top;
    if (notifies) top = *root;
    std::vector<Span> revisable;
    if (recent)
        for (const Span& span : batch)
            if (span.kind == Kind::request || span.kind == Kind::job) revisable.push_back(span);
    if (!history_->add(std::move(batch))) {
        if (top) notifyOverBudget(*top);
        return;
    }

    for (const Span& span : revisable) {
        if (defaults_.boolean("disableGit")) continue;
        const std::optional<QString> where = folder ? folder : mappedFolder(span);
        if (!where) continue;
        lookUpRevision(*where, span);
    }
    if (top) notifyOverBudget(*top);
}

void Session::notifyOverBudget(const Span& root) {
    if (root.kind != Kind::request) return;
    if (const std::optional<ProjectGroup> active = group(); active && !active->includes(root.projectKey())) return;

    double limit = double(budget_);
    if (root.extra().limits) {
        const auto own = root.extra().limits->find("requestMs");
        if (own != root.extra().limits->end()) limit = own->second;
    }
    if (!(root.duration > limit * 1000)) return;

    const auto now = now_();
    if (lastNotification_ && now - *lastNotification_ < notificationInterval) return;
    const std::string trace = root.trace.str();
    if (notified_.count(trace)) return;

    lastNotification_ = now;
    if (notified_.size() > maxNotified) notified_.clear();
    notified_.insert(trace);
    if (!notifications_) return;
    notifications_->post(QString::fromStdString(trace),
                         QString::fromStdString("Request over budget \u00B7 " + elapsed(root.duration)),
                         QString::fromStdString(root.app + " \u00B7 " + root.name));
}

void Session::lookUpRevision(const QString& folder, const Span& span) {
    const std::string path = folder.toStdString();
    const std::string trace = span.trace.str();
    const std::string id = span.id.str();
    const double start = span.start;
    // The read gets copies only; its result comes back through the queue's delivery,
    // which drops it once this session is gone. A result for a span that is gone by then
    // finds nothing and stops.
    lookups_.run([reader = readRevision_, path] { return reader(path); },
                 [this, trace, id, start](std::optional<TraceCore::Revision> revision) {
                     if (!revision || defaults_.boolean("disableGit")) return;
                     for (const TraceCore::SpanRef& stored : live().spanRefs(trace)) {
                         if (stored->id.view() != id || stored->start != start) continue;
                         Span updated = *stored;
                         updated.editExtra().revision = std::move(*revision);
                         applyRevision(updated);
                         return;
                     }
                 });
}

void Session::applyRevision(const Span& span) { history_->replace(span); }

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
    // The answer comes later, from the bus; a session that is gone by then hears nothing.
    const QPointer<Session> self(this);
    notifications_->requestAuthorization(
        [self](bool granted) {
            if (!self) return;
            self->notification_ = granted;
            self->defaults_.setBoolean("notify", granted);
            emit self->changed();
            if (!granted) self->setError(QStringLiteral("Allow Tallowick in the desktop’s notification settings."));
        },
        [self](QString failure) {
            if (self) self->setError(std::move(failure));
        });
}

void Session::clear() {
    // The scope is asked for when the archive gets the work: the active workspace's
    // traces, or all of them without one.
    history_->clear([self = QPointer<Session>(this)](const TraceCore::History& live) {
        std::optional<std::vector<std::string>> ids;
        if (!self) return std::optional(std::vector<std::string>{});
        if (const std::optional<ProjectGroup> active = self->group()) {
            ids.emplace();
            for (const TraceCore::Trace& trace : live.traces())
                if (active->includes(trace)) ids->push_back(trace.id());
        }
        return ids;
    });
}

void Session::registerFolder(const QString& folder) {
    const QString path = resolved(folder);
    if (projects_.contains(path)) return;
    QStringList folders = projects_;
    folders.append(path);
    setProjects(std::move(folders));
}
