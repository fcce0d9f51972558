#pragma once
// The application's one state object. Everything here lives on the main thread; every
// assignment of an observable member emits `changed()` exactly once, and views recompute
// what they show from the whole object.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "TraceCore/Projects.hpp"
#include "TraceCore/Span.hpp"
#include "TraceCore/Trace.hpp"
#include "platform/Clipboard.hpp"
#include "platform/Defaults.hpp"
#include "platform/Desktop.hpp"
#include "platform/Panels.hpp"
#include "shell/Jobs.hpp"
#include "shell/LiveHistory.hpp"
#include "shell/Navigation.hpp"
#include "shell/Receiver.hpp"
#include "shell/TraceMemo.hpp"

namespace TraceCore {
struct Finding;
}

class Notifications;
class QTimer;

// How a trace is exported: its spans as raw JSON, or the anonymised transfer file.
enum class Export { raw, anonymised };

class Session : public QObject {
    Q_OBJECT

public:
    // The standard user-defaults store, the session bus and the default port.
    explicit Session(QObject* parent = nullptr);
    // Injected services, for tests and benchmarks: a settings store in a folder of their
    // own, a private notification bus, a free port.
    Session(Defaults defaults, std::unique_ptr<Notifications> notifications, quint16 port = Receiver::defaultPort,
            QObject* parent = nullptr);
    ~Session() override;

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Start-up after the stored settings are read: restore(), listen(), the update checks,
    // the samples for "--sample" among the arguments (the process's unless given), then the
    // 1-second poll. Runs once; a second call does nothing.
    void start();
    void start(const QStringList& arguments);

    // ---- observable members -------------------------------------------------------
    // The captured traces, newest first.
    const TraceCore::History& live() const noexcept { return history_->history(); }
    // Journalled while an archive answer that decides it is awaited.
    void setLive(TraceCore::History history) { history_->assign(std::move(history)); }
    // The sample traces while sample mode is on.
    const std::optional<TraceCore::History>& examples() const noexcept { return examples_; }
    void setExamples(std::optional<TraceCore::History> history) { assignShown(examples_, std::move(history)); }
    // A trace opened from a file, while it is shown.
    const std::optional<TraceCore::Trace>& imported() const noexcept { return imported_; }
    void setImported(std::optional<TraceCore::Trace> trace) { assignShown(imported_, std::move(trace)); }
    // Stored as JSON under "workspaces" on every assignment.
    const std::vector<TraceCore::ProjectGroup>& groups() const noexcept { return groups_; }
    void setGroups(std::vector<TraceCore::ProjectGroup> groups);
    // The active workspace, none for all projects. Stored as text under "workspace"; none
    // removes the key.
    const std::optional<TraceCore::Uuid>& groupID() const noexcept { return groupID_; }
    void setGroupID(std::optional<TraceCore::Uuid> id);
    // The workspace in the editor sheet; the sheet is open while this is set.
    const std::optional<TraceCore::ProjectGroup>& editingGroup() const noexcept { return editingGroup_; }
    void setEditingGroup(std::optional<TraceCore::ProjectGroup> group) { assign(editingGroup_, std::move(group)); }
    // The trace in the investigation sheet; the sheet is open while this is set.
    const std::optional<TraceCore::Trace>& investigating() const noexcept { return investigating_; }
    void setInvestigating(std::optional<TraceCore::Trace> trace) { assign(investigating_, std::move(trace)); }
    // Capture drops every batch while paused.
    bool paused() const noexcept { return paused_; }
    void setPaused(bool paused) { assign(paused_, paused); }
    // Why the receiver could not start; none while listening.
    const std::optional<QString>& problem() const noexcept { return problem_; }
    void setProblem(std::optional<QString> problem) { assign(problem_, std::move(problem)); }
    // The request list's search text, used as typed (not trimmed).
    const QString& search() const noexcept { return search_; }
    void setSearch(QString text) { assign(search_, std::move(text)); }
    Filter filter() const noexcept { return filter_; }
    void setFilter(Filter filter) { assign(filter_, filter); }
    // The id of the trace the user selected.
    const std::optional<std::string>& selection() const noexcept { return selection_; }
    void setSelection(std::optional<std::string> trace) { assign(selection_, std::move(trace)); }
    // The connect sheet is open while this is true.
    bool setup() const noexcept { return setup_; }
    void setSetup(bool shown) { assign(setup_, shown); }
    // The "Clear live traces?" confirmation is open while this is true.
    bool clearing() const noexcept { return clearing_; }
    void setClearing(bool shown) { assign(clearing_, shown); }
    // A request to move the focus to the request list's search field; the main window
    // sets it back once the field has the focus.
    bool focusSearch() const noexcept { return focusSearch_; }
    void setFocusSearch(bool requested) { assign(focusSearch_, requested); }
    // The one user-visible error; the main window shows it in an alert while set.
    const std::optional<QString>& error() const noexcept { return error_; }
    void setError(std::optional<QString> text) { assign(error_, std::move(text)); }
    Page page() const noexcept { return page_; }
    void setPage(Page page) { assign(page_, page); }
    // The issues page lists only the selected trace's findings.
    bool selectedIssuesOnly() const noexcept { return selectedIssuesOnly_; }
    void setSelectedIssuesOnly(bool only) { assign(selectedIssuesOnly_, only); }
    // The span id the trace screen is asked to reveal and select, on the next change of
    // `focusID()`.
    const std::optional<std::string>& targetSpan() const noexcept { return targetSpan_; }
    void setTargetSpan(std::optional<std::string> span) { assign(targetSpan_, std::move(span)); }
    // Renewed by every show(): the trace screen watches it, and each new value asks it to
    // reveal `targetSpan()` even when the span is the one already asked for.
    const QUuid& focusID() const noexcept { return focusID_; }
    void setFocusID(QUuid id) { assign(focusID_, id); }
    // The trace pinned as the compare page's baseline.
    const std::optional<TraceCore::Trace>& baseline() const noexcept { return baseline_; }
    void setBaseline(std::optional<TraceCore::Trace> trace) { assign(baseline_, std::move(trace)); }
    // The default request budget in milliseconds; stored under "budget" on every assignment.
    std::int64_t budget() const noexcept { return budget_; }
    void setBudget(std::int64_t milliseconds);
    // Retention in days, 0 for memory only; stored under "days", then the history is
    // reloaded (not when the old value was 0 while the archive is open).
    std::int64_t days() const noexcept { return days_; }
    void setDays(std::int64_t days);
    // Registered project folders, links resolved; stored under "projects".
    const QStringList& projects() const noexcept { return projects_; }
    void setProjects(QStringList folders);
    // Whether over-budget notifications are on; changed only through setNotifications().
    bool notification() const noexcept { return notification_; }
    // True for 2 seconds after report() put a report on the clipboard (the toolbar's share
    // button shows a checkmark meanwhile).
    bool copied() const noexcept { return copied_; }
    void setCopied(bool copied) { assign(copied_, copied); }

    // ---- derived members, computed on every read -------------------------------------
    // The opened trace alone, else the sample traces, else `scoped()`.
    std::vector<TraceCore::Trace> traces() const;
    // The live traces of the active workspace (all of them without one).
    std::vector<TraceCore::Trace> scoped() const;
    std::optional<TraceCore::ProjectGroup> group() const;
    // `traces()` narrowed by `search()` and ordered or filtered by `filter()`.
    std::vector<TraceCore::Trace> visible() const;
    // The visible trace named by `selection()`, else the first visible one.
    std::optional<TraceCore::Trace> selected() const;
    // Regressions of `traces()`, then each trace's findings under `budget()`.
    std::vector<TraceCore::Finding> findings() const;
    bool isLive() const noexcept { return !examples_ && !imported_; }
    QString state() const;  // "Offline", "Paused" or "Listening"
    QString mode() const;   // "Shared trace", "Sample traces" or "Live traces"
    // Renewed whenever `traces()` may have changed (the live history, the samples, the
    // opened trace, the workspaces): what is derived from the traces stays good while
    // this stays the same.
    std::uint64_t tracesVersion() const noexcept { return tracesVersion_; }

    // ---- navigation ------------------------------------------------------------------
    void show(std::string_view trace, std::optional<std::string> span = std::nullopt);
    void reset();
    void switchGroup(std::optional<TraceCore::Uuid> id);

    // ---- capture pipeline ------------------------------------------------------------
    // One batch from a datagram (folder none, recent) or a drop file.
    void capture(std::vector<TraceCore::Span> batch, const std::optional<QString>& folder, Recency recency);
    // The registered folder that holds a span's reported project.
    std::optional<QString> mappedFolder(const TraceCore::Span& span) const;
    void setNotifications(bool on);
    // Removes the live traces of the current scope with their archived rows.
    void clear();
    // `register(_:)`: appends the folder (links resolved) unless already listed.
    void registerFolder(const QString& folder);

    // ---- start-up, retention, polling ------------------------------------------------
    void restore();
    void listen();
    void tick();
    // The 1-second poll timer; none before start().
    QTimer* poll() const noexcept { return poll_; }
    // The clock of the hourly retention pass and of a drop file's age; the system clock
    // unless a test says so.
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    void setWallClock(WallClock clock);

    // ---- user actions ----------------------------------------------------------------
    // Sample traces on, or back to live from the samples or an opened trace.
    void toggleExamples();
    // Opens a span's source location ("path:line", relative to its project) in the chosen
    // editor, else shows the file in the file manager.
    void source(const TraceCore::Span& span, std::string_view frame);
    // Whether source() can open anything for the frame: live traces are shown, the frame
    // reads path:line, and the span names its project (a folder is found or asked for).
    bool opensSource(const TraceCore::Span& span, std::string_view frame) const;
    // Imports a trace file; without a URL the user picks one.
    void openTrace(const std::optional<QUrl>& url = std::nullopt);
    // Exports the selected trace in the chosen form.
    void save(Export form);
    // A text summary of the selected trace onto the clipboard.
    void report();

    // ---- services --------------------------------------------------------------------
    Defaults& defaults() noexcept { return defaults_; }
    const Defaults& defaults() const noexcept { return defaults_; }
    quint16 port() const noexcept { return history_->port(); }
    // Whether the trace archive is open, or being opened (archiving on).
    bool archiving() const noexcept { return history_->archiving(); }
    // Blocks until the work handed to other threads so far (the archive's, a drop-folder
    // poll's) is done and its results applied: for quitting and for tests. Everything else
    // hands such work over and goes on.
    void settle() { history_->settle(); }
    // How often changed traces are written behind the history.
    static constexpr std::chrono::milliseconds flushInterval = LiveHistory::flushInterval;
    // Where the Git revision of a folder is read; the real reader unless a test says so.
    using RevisionReader = std::function<std::optional<TraceCore::Revision>(const std::string& folder)>;
    void setRevisionReader(RevisionReader reader);
    // The clock of the notification interval; the steady clock unless a test says so.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void setClock(Clock clock);
    // Git lookups in flight or queued (tests wait for them).
    Jobs& lookups() noexcept { return lookups_; }
    // URL handlers and the file manager; the system's unless set.
    Desktop& desktop();
    void setDesktop(std::unique_ptr<Desktop> desktop);
    // The file panels and the clipboard come from the window. Without panels every panel
    // counts as cancelled; without a clipboard a report is not made.
    void setPanels(std::unique_ptr<Panels> panels);
    void setClipboard(std::unique_ptr<Clipboard> clipboard);

signals:
    void changed();

private:
    // Every observable member changes through here: one assignment, one `changed()`.
    template <class Member, class Value>
    void assign(Member& member, Value&& value) {
        member = std::forward<Value>(value);
        emit changed();
    }

    // Like assign(), for a member that decides `traces()`.
    template <class Member, class Value>
    void assignShown(Member& member, Value&& value) {
        member = std::forward<Value>(value);
        ++tracesVersion_;
        emit changed();
    }

    void readSettings();
    void historyChanged();
    // What the poll read and the receiver decoded, and the poll's bookkeeping.
    void listed(const QString& project, const std::optional<QStringList>& names,
                const std::map<QString, QString>& sources);
    void lookUpRevision(const QString& folder, const TraceCore::Span& span);
    void applyRevision(const TraceCore::Span& span);
    void notifyOverBudget(const TraceCore::Span& root);

    // Observable; the live history is `history_`'s.
    std::optional<TraceCore::History> examples_;
    std::optional<TraceCore::Trace> imported_;
    std::vector<TraceCore::ProjectGroup> groups_;
    std::optional<TraceCore::Uuid> groupID_;
    std::optional<TraceCore::ProjectGroup> editingGroup_;
    std::optional<TraceCore::Trace> investigating_;
    bool paused_ = false;
    std::optional<QString> problem_;
    QString search_;
    Filter filter_ = Filter::latest;
    std::optional<std::string> selection_;
    bool setup_ = false;
    bool clearing_ = false;
    bool focusSearch_ = false;
    std::optional<QString> error_;
    Page page_ = Page::traces;
    bool selectedIssuesOnly_ = false;
    std::optional<std::string> targetSpan_;
    QUuid focusID_;
    std::optional<TraceCore::Trace> baseline_;
    std::int64_t budget_ = 0;
    std::int64_t days_ = 7;
    QStringList projects_;
    bool notification_ = false;
    bool copied_ = false;

    // Private, not observable.
    // The captured traces with the receiver, the drop-folder poll and the archive behind
    // them.
    std::unique_ptr<LiveHistory> history_;
    std::uint64_t tracesVersion_ = 0;
    QTimer* poll_ = nullptr;
    std::chrono::system_clock::time_point lastPurge_;
    std::set<std::string> notified_;
    Defaults defaults_;
    // None is the distant past: the first over-budget request after launch notifies at once.
    std::optional<std::chrono::steady_clock::time_point> lastNotification_;

    std::unique_ptr<Notifications> notifications_;
    RevisionReader readRevision_;
    Clock now_;
    WallClock wall_;
    // One lookup at a time, at low priority; a result for a session that is gone is dropped.
    Jobs lookups_;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<Panels> panels_;
    std::unique_ptr<Clipboard> clipboard_;

    // Whether a build's search text holds the current search. The texts of a full history
    // run to tens of megabytes and `visible()` is read on every refresh and every arrow
    // key, so each build is searched once per search text. Holds only builds of the last
    // read list; emptied when the search is.
    struct SearchMemo {
        QString needle;
        TraceMemo<bool> matches;
    };
    mutable SearchMemo searchMemo_;
};
