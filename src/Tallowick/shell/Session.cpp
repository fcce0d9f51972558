/*
 * Keeps the state the views show and derives the trace lists from it. Stored settings are read
 * once during construction; afterwards each setter here updates its member, writes the setting if
 * it has one, and then emits `changed()`, so a listener reads finished state. Batches and folder
 * listings come in from the history through two guarded callbacks. Reads go the other way, from
 * `traces()` through `visible()` to `selected()`, and are computed anew on each call. What decides
 * `traces()` also raises `tracesVersion_` before the signal.
 */
#include "shell/Session.hpp"

#include <QPointer>

#include <algorithm>

#include "TraceCore/Insights.hpp"
#include "TraceCore/Revision.hpp"
#include "TraceCore/Text.hpp"
#include "platform/Notifications.hpp"

using TraceCore::ProjectGroup;
using TraceCore::Trace;

Session::Session(QObject* parent)
    : Session(Defaults(), std::make_unique<Notifications>(), Receiver::defaultPort, parent) {}

Session::Session(Defaults defaults, std::unique_ptr<Notifications> notifications, quint16 port, QObject* parent)
    : QObject(parent), focusID_(QUuid::createUuid()), history_(std::make_unique<LiveHistory>(port)),
      lastPurge_(std::chrono::system_clock::now()), defaults_(std::move(defaults)),
      notifications_(std::move(notifications)),
      // Lookups run one at a time, so the cache has one user; a burst of requests reads each
      // metadata file (an 8 MiB packed-refs too) once per change of it.
      readRevision_([cache = std::make_shared<TraceCore::GitCache>()](const std::string& folder) {
          // The callable is held in a `std::function`, which must be copyable; the shared pointer
          // lets copies of it use one cache.
          return TraceCore::Revision::read(folder, *cache);
      }),
      now_([] { return std::chrono::steady_clock::now(); }), lookups_(*this, 1, QThread::LowPriority) {
    connect(history_.get(), &LiveHistory::changed, this, &Session::historyChanged);
    connect(history_.get(), &LiveHistory::failed, this, [this](const QString& message) { setError(message); });
    connect(history_.get(), &LiveHistory::cleared, this, [this] {
        // The baseline is a copy of a trace and would outlive the cleared history, so it is
        // dropped along with the selection.
        setBaseline(std::nullopt);
        reset();
    });
    // The history hands on only while this session exists.
    const QPointer<Session> self(this);
    // The pointer becomes null in the QObject destructor, not when `~Session` begins. Calls made
    // while the destructor ends the history therefore still arrive, at a session whose members are
    // all alive.
    history_->setIntake(
        {[self](std::vector<TraceCore::Span> batch, const std::optional<QString>& folder, Recency recency) {
             if (self) self->capture(std::move(batch), folder, recency);
         },
         [self](const QString& project, const std::optional<QStringList>& names,
                const std::map<QString, QString>& sources) {
             if (self) self->listed(project, names, sources);
         }});
    readSettings();
}

// Members are destroyed in reverse order of declaration, and `defaults_` and `lookups_` are
// declared after `history_`. Without the explicit reset they would be gone before the history
// finished.
Session::~Session() {
    // Lookups not started are not worth waiting for; what the running one finds is dropped.
    lookups_.clear();
    // The history ends first, and on purpose here: its last archive work may still ask
    // this session for the scope of a clear.
    history_.reset();
}

void Session::readSettings() {
    // Budget, days and projects are assigned directly, without writing them back or emitting.
    // Going through `setDays()` could also start a restore, which `start()` does later.
    budget_ = defaults_.integer("budget").value_or(0);
    days_ = defaults_.integer("days").value_or(7);
    history_->setDays(days_);
    projects_ = defaults_.strings("projects").value_or(QStringList{});
    // A missing budget reads as 0, so 0 and negative values alike become 500, and that is stored.
    if (budget_ < 1) setBudget(500);
    if (const std::optional<QByteArray> stored = defaults_.data("workspaces")) {
        const std::string_view json(stored->constData(), std::size_t(stored->size()));
        setGroups(TraceCore::decodeGroups(json).value_or(std::vector<ProjectGroup>{}));
    }
    std::optional<TraceCore::Uuid> id;
    if (const std::optional<QString> text = defaults_.string("workspace"))
        id = TraceCore::Uuid::parse(text->toStdString());
    // The id isn't checked against the groups. One that names no group stays set, and `group()`
    // then returns none, which shows all projects.
    setGroupID(id);
    notification_ = defaults_.boolean("notify");
}

// ---- observable members ------------------------------------------------------------

void Session::historyChanged() {
    ++tracesVersion_;
    emit changed();
}

void Session::setGroups(std::vector<ProjectGroup> groups) {
    groups_ = std::move(groups);
    defaults_.setData("workspaces", QByteArray::fromStdString(TraceCore::encodeGroups(groups_)));
    ++tracesVersion_;
    emit changed();
}

void Session::setGroupID(std::optional<TraceCore::Uuid> id) {
    groupID_ = id;
    if (groupID_) defaults_.setString("workspace", QString::fromStdString(groupID_->string()));
    else defaults_.remove("workspace");
    ++tracesVersion_;
    emit changed();
}

// `tracesVersion_` stays as it is although `findings()` depends on the budget, so a cache of
// findings has to compare the budget as well as the version.
void Session::setBudget(std::int64_t milliseconds) {
    budget_ = milliseconds;
    defaults_.setInteger("budget", budget_);
    emit changed();
}

// Changing 7 to 30 or 7 to 0 restores; 0 to 7 with archiving on doesn't. `archiving()` is asked
// after the history has been given the new value.
void Session::setDays(std::int64_t days) {
    const std::int64_t previous = days_;
    days_ = days;
    history_->setDays(days_);
    defaults_.setInteger("days", days_);
    emit changed();
    // Turning retention on from memory-only keeps what is in memory: the open archive
    // was cleared when retention went to 0, and restoring would empty the live list.
    if (!(previous == 0 && archiving())) restore();
}

void Session::setProjects(QStringList folders) {
    projects_ = std::move(folders);
    defaults_.setStrings("projects", projects_);
    emit changed();
}

// ---- derived members ---------------------------------------------------------------

std::vector<Trace> Session::traces() const {
    // An opened trace wins over the samples when both are set; `mode()` tests them in the same
    // order.
    if (imported_) return {*imported_};
    if (examples_) return examples_->traces();
    return scoped();
}

std::vector<Trace> Session::scoped() const {
    const std::optional<ProjectGroup> active = group();
    if (!active) return live().traces();
    std::vector<Trace> result;
    for (const Trace& trace : live().traces())
        if (active->includes(trace)) result.push_back(trace);
    return result;
}

std::optional<ProjectGroup> Session::group() const {
    if (!groupID_) return std::nullopt;
    for (const ProjectGroup& candidate : groups_)
        if (candidate.id == *groupID_) return candidate;
    return std::nullopt;
}

std::vector<Trace> Session::visible() const {
    std::vector<Trace> list = traces();
    SearchMemo& memo = searchMemo_;
    if (search_.isEmpty()) {
        memo.matches.clear();
        memo.needle.clear();
    } else {
        // Answers found for one text say nothing about another, so a changed search starts with an
        // empty memo.
        if (memo.needle != search_) {
            memo.matches.clear();
            memo.needle = search_;
        }
        const TraceCore::Text::Matcher matcher(search_.toStdString());
        // Counted before the erase shrinks the list, because the pass asks about every trace,
        // including those it removes.
        const std::size_t count = list.size();
        std::erase_if(list, [&](const Trace& trace) {
            return !memo.matches.of(trace, [&](const Trace& built) { return matcher.matches(built.search()); });
        });
        memo.matches.endPass(count);
    }
    switch (filter_) {
    case Filter::latest: break;
    case Filter::slow:
        // Stable, so equal durations keep their order: 120, 300, 120 becomes 300 and then the two
        // 120s as they stood.
        std::stable_sort(list.begin(), list.end(),
                         [](const Trace& a, const Trace& b) { return a.root().duration > b.root().duration; });
        break;
    case Filter::errors: std::erase_if(list, [](const Trace& trace) { return !trace.failed(); }); break;
    }
    return list;
}

std::optional<Trace> Session::selected() const {
    const std::vector<Trace> list = visible();
    if (list.empty()) return std::nullopt;
    if (selection_) {
        for (const Trace& trace : list)
            if (trace.id() == *selection_) return trace;
    }
    // `selection_` is left untouched when the search or filter hides its trace, so that trace is
    // selected again once it is visible.
    return list.front();
}

std::vector<TraceCore::Finding> Session::findings() const {
    const std::vector<Trace> list = traces();
    std::vector<TraceCore::Finding> result = TraceCore::Stats::regressions(list);
    for (const Trace& trace : list) {
        std::vector<TraceCore::Finding> own = trace.findings(double(budget_));
        result.insert(result.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    }
    return result;
}

QString Session::state() const {
    // A receiver problem hides the paused state: with both set, this reads "Offline".
    if (problem_) return QStringLiteral("Offline");
    if (paused_) return QStringLiteral("Paused");
    return QStringLiteral("Listening");
}

QString Session::mode() const {
    if (imported_) return QStringLiteral("Shared trace");
    if (examples_) return QStringLiteral("Sample traces");
    return QStringLiteral("Live traces");
}

// ---- navigation --------------------------------------------------------------------

void Session::show(std::string_view trace, std::optional<std::string> span) {
    // Copied first: the id may be the selection itself, which reset() clears.
    std::string id(trace);
    reset();
    setSelection(std::move(id));
    setTargetSpan(std::move(span));
    // Renewed after the target span is set, so whoever reacts to the new id finds the span to
    // reveal already in place.
    setFocusID(QUuid::createUuid());
    setPage(Page::traces);
}

// Emits `changed()` five times, once per setter; a listener that does costly work should merge
// them as `Refresh` does.
void Session::reset() {
    setSelectedIssuesOnly(false);
    setSelection(std::nullopt);
    setTargetSpan(std::nullopt);
    setSearch(QString());
    setFilter(Filter::latest);
}

void Session::switchGroup(std::optional<TraceCore::Uuid> id) {
    setGroupID(id);
    // Samples and an opened trace take precedence in `traces()`, so if either stayed set the newly
    // chosen workspace wouldn't show.
    setExamples(std::nullopt);
    setImported(std::nullopt);
    setBaseline(std::nullopt);
    setInvestigating(std::nullopt);
    reset();
    setPage(Page::traces);
}

// ---- start-up and retention --------------------------------------------------------

void Session::restore() { history_->restore(days_); }

void Session::listen() {
    try {
        history_->listen();
        // Reached when `listen()` didn't throw, so a successful retry clears an earlier problem. A
        // `std::system_error` becomes the problem text; other exceptions pass to the caller.
        setProblem(std::nullopt);
    } catch (const std::system_error& failure) {
        setProblem(QString::fromLocal8Bit(failure.what()));
    }
}

// ---- services ----------------------------------------------------------------------

void Session::setRevisionReader(RevisionReader reader) { readRevision_ = std::move(reader); }

void Session::setClock(Clock clock) { now_ = std::move(clock); }
