/*
 * Holds the application's main-thread state: settings, the live trace history, what is selected
 * and filtered, and the link to the archive and the receiver. The setters defined here for
 * settings update a member, write it to the stored defaults and then emit changed(), while lists
 * such as traces() and visible() are computed afresh on each call. Archive work goes out as tasks,
 * and its results come back as queued calls on this object. For that reason the destructor stops
 * the sources of work first and closes the writer last.
 */
#include "shell/Session.hpp"

#include <QDir>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

#include "TraceCore/Archive.hpp"
#include "TraceCore/Insights.hpp"
#include "TraceCore/Revision.hpp"
#include "TraceCore/Text.hpp"
#include "platform/Notifications.hpp"
#include "shell/ArchiveWriter.hpp"
#include "shell/Receiver.hpp"
#include "shell/SerialQueue.hpp"

using TraceCore::ProjectGroup;
using TraceCore::Trace;

namespace {

// Indexed by the numeric value of Page, and pageFromRaw() turns an index back into a Page, so the
// order here must stay that of the enumerators.
constexpr std::array<const char*, 8> pageWords = {"Overview", "Traces",  "Issues", "Compare",
                                                   "Queries",  "HTTP",    "Queues", "Map"};
constexpr std::array<const char*, 3> filterWords = {"Latest", "Slowest", "Errors"};
constexpr std::array<const char*, 2> orderWords = {"Slowest", "Latest"};

}  // namespace

QString rawValue(Page page) { return QString::fromLatin1(pageWords[static_cast<std::size_t>(page)]); }

// The comparison is exact and case-sensitive: "Issues" is found at index 2 and becomes the Page of
// value 2, while "issues" gives nothing.
std::optional<Page> pageFromRaw(QStringView text) {
    for (std::size_t i = 0; i < pageWords.size(); ++i)
        if (text == QLatin1String(pageWords[i])) return static_cast<Page>(i);
    return std::nullopt;
}

QString rawValue(Filter filter) { return QString::fromLatin1(filterWords[static_cast<std::size_t>(filter)]); }

std::optional<Filter> filterFromRaw(QStringView text) {
    for (std::size_t i = 0; i < filterWords.size(); ++i)
        if (text == QLatin1String(filterWords[i])) return static_cast<Filter>(i);
    return std::nullopt;
}

QString rawValue(Order order) { return QString::fromLatin1(orderWords[static_cast<std::size_t>(order)]); }

Session::Session(QObject* parent)
    : Session(Defaults(), std::make_unique<Notifications>(), Receiver::defaultPort, parent) {}

// Construction reads the settings but neither asks for a restore nor binds the port; those wait
// for restore() and listen().
Session::Session(Defaults defaults, std::unique_ptr<Notifications> notifications, quint16 port, QObject* parent)
    : QObject(parent),
      focusID_(QUuid::createUuid()),
      receiver_(std::make_unique<Receiver>(port)),
      lastPurge_(std::chrono::system_clock::now()),
      defaults_(std::move(defaults)),
      notifications_(std::move(notifications)),
      port_(port),
      // Lookups run one at a time, so the cache has one user; a burst of requests reads each
      // metadata file (an 8 MiB packed-refs too) once per change of it.
      readRevision_([cache = std::make_shared<TraceCore::GitCache>()](const std::string& folder) {
          // The cache sits behind a shared pointer because std::function needs a copyable
          // callable; copies of the reader then go on sharing one cache.
          return TraceCore::Revision::read(folder, *cache);
      }),
      now_([] { return std::chrono::steady_clock::now(); }) {
    writer_ = std::make_unique<ArchiveWriter>();
    poller_ = std::make_unique<SerialQueue>();
    lookups_.setThreadPriority(QThread::LowPriority);
    // This limit is what gives the cache above its single user; with a second thread two lookups
    // could work on it at once.
    lookups_.setMaxThreadCount(1);
    flushTimer_ = std::make_unique<QTimer>();
    flushTimer_->setSingleShot(true);
    flushTimer_->setInterval(flushInterval);
    connect(flushTimer_.get(), &QTimer::timeout, this, &Session::flushChanged);
    readSettings();
}

Session::~Session() {
    // Nothing more arrives; lookups post their results to this object, so none may still
    // run once it is gone.
    receiver_.reset();
    // The queue's destructor runs the tasks still waiting before it joins its thread, so this can
    // block until the poll work is done.
    poller_.reset();
    // clear() drops the lookups that have not begun, so the wait below is just for one already
    // running.
    lookups_.clear();
    lookups_.waitForDone();
    // Quitting flushes: what waits behind an unanswered restore or clear goes in order,
    // then the writer finishes everything (its answers die with this object) and closes.
    awaiting_ = false;
    // Each held entry carries the changes that came before it. Writing those first keeps the
    // archive's order: with A and then B held, it receives A's changes, A, B's changes, B, and
    // after the loop whatever changed since.
    while (!held_.empty()) {
        Held next = std::move(held_.front());
        held_.pop_front();
        writeChanged(std::move(next.before));
        writer_->post(next.make());
    }
    flushChanged();
    writer_.reset();
}

// Budget, days and projects are assigned directly, so reading them writes nothing back and, for
// days, starts no restore. Groups and the active group go through their setters, which store them
// again.
void Session::readSettings() {
    budget_ = defaults_.integer("budget").value_or(0);
    days_ = defaults_.integer("days").value_or(7);
    projects_ = defaults_.strings("projects").value_or(QStringList{});
    // A missing budget reads as 0, so it takes the same path as a stored value below 1: it becomes
    // 500 and is saved.
    if (budget_ < 1) setBudget(500);
    if (const std::optional<QByteArray> stored = defaults_.data("workspaces")) {
        const std::string_view json(stored->constData(), std::size_t(stored->size()));
        setGroups(TraceCore::decodeGroups(json).value_or(std::vector<ProjectGroup>{}));
    }
    std::optional<TraceCore::Uuid> id;
    if (const std::optional<QString> text = defaults_.string("workspace")) id = TraceCore::Uuid::parse(text->toStdString());
    setGroupID(id);
    notification_ = defaults_.boolean("notify");
}

// ---- observable members ------------------------------------------------------------

void Session::setLive(TraceCore::History history) {
    // A restore's answer assigns a whole history over the one it is given, so a replacement made
    // meanwhile is also journalled as a step. The step copies from the kept history instead of
    // moving, so running it does not use it up. The copy has to be made before the move into live_
    // below.
    if (awaiting_) {
        auto kept = std::make_shared<const TraceCore::History>(history);
        journal([kept](TraceCore::History& live) {
            live = *kept;
            return true;
        });
    }
    assign(live_, std::move(history));
}

// The encoding reads groups_, as the argument has been moved from by then. Member and stored copy
// are both current before changed() goes out, so a slot sees the new value in either.
void Session::setGroups(std::vector<ProjectGroup> groups) {
    groups_ = std::move(groups);
    defaults_.setData("workspaces", QByteArray::fromStdString(TraceCore::encodeGroups(groups_)));
    emit changed();
}

// No group is stored as an absent key, which readSettings() reads back as no group. The id is not
// compared with groups_ here; group() deals with one that matches nothing.
void Session::setGroupID(std::optional<TraceCore::Uuid> id) {
    groupID_ = id;
    if (groupID_)
        defaults_.setString("workspace", QString::fromStdString(groupID_->string()));
    else
        defaults_.remove("workspace");
    emit changed();
}

void Session::setBudget(std::int64_t milliseconds) {
    budget_ = milliseconds;
    defaults_.setInteger("budget", budget_);
    emit changed();
}

void Session::setDays(std::int64_t days) {
    // Kept for the test at the end. With the archive in use, going from 7 to 0 calls restore(),
    // which clears the archive; going from 0 to 7 skips it; going from 7 to 30 restores with the
    // new span.
    const std::int64_t previous = days_;
    days_ = days;
    defaults_.setInteger("days", days_);
    emit changed();
    // Turning retention on from memory-only keeps what is in memory: the open archive
    // was cleared when retention went to 0, and restoring would empty the live list.
    if (!(previous == 0 && archiving_)) restore();
}

void Session::setProjects(QStringList folders) {
    projects_ = std::move(folders);
    defaults_.setStrings("projects", projects_);
    emit changed();
}

// ---- derived members ---------------------------------------------------------------

std::vector<Trace> Session::traces() const {
    // An imported trace hides the samples, and either hides the live list. The active group
    // narrows live traces alone.
    if (imported_) return {*imported_};
    if (examples_) return examples_->traces();
    return scoped();
}

std::vector<Trace> Session::scoped() const {
    const std::optional<ProjectGroup> active = group();
    if (!active) return live_.traces();
    std::vector<Trace> result;
    for (const Trace& trace : live_.traces())
        if (active->includes(trace)) result.push_back(trace);
    return result;
}

// An id that matches no group gives nothing, the same as no id, so scoped() then returns the whole
// live list.
std::optional<ProjectGroup> Session::group() const {
    if (!groupID_) return std::nullopt;
    for (const ProjectGroup& candidate : groups_)
        if (candidate.id == *groupID_) return candidate;
    return std::nullopt;
}

std::vector<Trace> Session::visible() const {
    std::vector<Trace> list = traces();
    // The method is const but updates this memo, so two threads must not call it on one session at
    // the same time.
    SearchMemo& memo = searchMemo_;
    if (search_.isEmpty()) {
        memo.byId.clear();
        memo.needle.clear();
    } else {
        // Remembered answers hold for one search text; a different one makes them all void.
        if (memo.needle != search_) {
            memo.byId.clear();
            memo.needle = search_;
        }
        // Stamps the entries touched by this read, so that those left from earlier reads can be
        // told apart below.
        ++memo.reads;
        const TraceCore::Text::Matcher matcher(search_.toStdString());
        // Taken before the erase because traces that do not match are remembered too. If 3 of 103
        // remembered traces have left a list of 100, 103 > 100 starts the sweep, which removes the
        // 3 with an old stamp.
        const std::size_t count = list.size();
        std::erase_if(list, [&](const Trace& trace) { return !matchesSearch(trace, matcher); });
        // Every trace of this read is in the memo now; anything more left the list.
        if (memo.byId.size() > count)
            std::erase_if(memo.byId, [&](const auto& entry) { return entry.second.read != memo.reads; });
    }
    switch (filter_) {
    case Filter::latest:
        break;
    case Filter::slow:
        // Stable, so traces of equal duration keep the order they had in the list.
        std::stable_sort(list.begin(), list.end(),
                         [](const Trace& a, const Trace& b) { return a.root().duration > b.root().duration; });
        break;
    case Filter::errors:
        std::erase_if(list, [](const Trace& trace) { return !trace.failed(); });
        break;
    }
    return list;
}

bool Session::matchesSearch(const Trace& trace, const TraceCore::Text::Matcher& matcher) const {
    SearchMemo& memo = searchMemo_;
    auto found = memo.byId.find(trace.id());
    // The same id can come back with a different build of the trace, whose search text may differ,
    // so an answer is reused only for the same build.
    if (found == memo.byId.end() || !found->second.trace.sameBuild(trace)) {
        const bool matches = matcher.matches(trace.search());
        found = memo.byId.insert_or_assign(trace.id(), SearchMemo::Entry{trace, matches, memo.reads}).first;
    }
    // Renewed on a reused answer as well; otherwise the sweep in visible() would drop entries
    // whose traces are still listed.
    found->second.read = memo.reads;
    return found->second.matches;
}

std::optional<Trace> Session::selected() const {
    const std::vector<Trace> list = visible();
    if (list.empty()) return std::nullopt;
    // A selected trace that the search or filter hides falls through to the first visible one;
    // selection_ keeps its value, so the trace is selected again once it is back in the list.
    if (selection_) {
        for (const Trace& trace : list)
            if (trace.id() == *selection_) return trace;
    }
    return list.front();
}

std::vector<TraceCore::Finding> Session::findings() const {
    // Built from traces(), not visible(), so neither the search nor the filter changes the
    // findings. Regressions across the list come first, then the findings of each trace in list
    // order.
    const std::vector<Trace> list = traces();
    std::vector<TraceCore::Finding> result = TraceCore::Stats::regressions(list);
    for (const Trace& trace : list) {
        std::vector<TraceCore::Finding> own = trace.findings(double(budget_));
        result.insert(result.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    }
    return result;
}

QString Session::state() const {
    if (problem_) return QStringLiteral("Offline");
    if (paused_) return QStringLiteral("Paused");
    return QStringLiteral("Listening");
}

// Tests in the same order as traces(), so the label names the list being shown.
QString Session::mode() const {
    if (imported_) return QStringLiteral("Shared trace");
    if (examples_) return QStringLiteral("Sample traces");
    return QStringLiteral("Live traces");
}

// ---- navigation --------------------------------------------------------------------

void Session::show(std::string_view trace, std::optional<std::string> span) {
    // Copied first: the id may be the selection itself, which reset() clears.
    std::string id(trace);
    // Must come before the setters below, since it clears the selection and target span they
    // assign. It also lifts the search and filter, which could hide the trace.
    reset();
    setSelection(std::move(id));
    setTargetSpan(std::move(span));
    // A new id on each call, so showing the same trace and span twice still registers as a change.
    setFocusID(QUuid::createUuid());
    setPage(Page::traces);
}

void Session::reset() {
    setSelectedIssuesOnly(false);
    setSelection(std::nullopt);
    setTargetSpan(std::nullopt);
    setSearch(QString());
    setFilter(Filter::latest);
}

void Session::switchGroup(std::optional<TraceCore::Uuid> id) {
    setGroupID(id);
    // Samples and an imported trace take precedence in traces(), so the new group's live traces
    // would stay hidden behind them.
    setExamples(std::nullopt);
    setImported(std::nullopt);
    setBaseline(std::nullopt);
    setInvestigating(std::nullopt);
    reset();
    setPage(Page::traces);
}

// ---- start-up and retention --------------------------------------------------------

namespace {

// "Tallowick" in the per-user data folder, owner only.
std::filesystem::path applicationFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) throw std::runtime_error("The application data folder is unavailable.");
    const std::filesystem::path folder = std::filesystem::path(base.toStdString()) / "Tallowick";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw std::system_error(error);
    // Done on each call, not just on creation, so a folder that already existed with wider
    // permissions is narrowed too.
    if (::chmod(folder.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category());
    return folder;
}

}  // namespace

void Session::restore() {
    std::filesystem::path file;
    try {
        file = applicationFolder() / "Traces.sqlite";
    } catch (const std::exception& failure) {
        archiveFailed(QString::fromUtf8(failure.what()));
        // Closed in order with the work asked for before.
        sendToArchive([] { return [](std::unique_ptr<TraceCore::Archive>& archive) { archive.reset(); }; }, false);
        return;
    }
    archiving_ = true;  // open, or opening
    // Copied so that the task works with the value at the time of the request and does not read a
    // member of the main thread from the writer.
    const std::int64_t days = days_;
    // Answers are posted to this session, which finishes the writer before it goes.
    sendToArchive(
        [this, file, days]() -> ArchiveTask {
            return [this, file, days](std::unique_ptr<TraceCore::Archive>& archive) {
                try {
                    if (!archive) archive = std::make_unique<TraceCore::Archive>(file);
                    // Clearing posts no answer, which matches the false passed to sendToArchive()
                    // for 0 days; nothing is left waiting.
                    if (days == 0) {
                        archive->clear();
                        return;
                    }
                    // The count is clamped before it is narrowed to int: 3,000,000,000 days
                    // becomes 2,147,483,647 instead of wrapping.
                    auto history = std::make_shared<TraceCore::History>(
                        ArchiveWriter::restore(*archive, int(std::clamp<std::int64_t>(days, INT_MIN, INT_MAX))));
                    QMetaObject::invokeMethod(
                        this,
                        [this, history] {
                            archiving_ = true;
                            answered([history](TraceCore::History& live) { live = std::move(*history); });
                        },
                        Qt::QueuedConnection);
                    ArchiveWriter::returnFreedMemory();
                } catch (const std::exception& failure) {
                    // Dropping the archive makes the next restore open the file anew, as the check
                    // at the top of the task finds none.
                    archive.reset();
                    const QString message = QString::fromUtf8(failure.what());
                    QMetaObject::invokeMethod(
                        this,
                        [this, message, days] {
                            archiveFailed(message);
                            // A failed restore still has to be answered, or the wait begun for it
                            // would not end; the empty function brings no history.
                            if (days != 0) answered({});
                        },
                        Qt::QueuedConnection);
                }
            };
        },
        days != 0);
}

void Session::listen() {
    try {
        // The receiver belongs to this session and posts to itself, so the callback can
        // never outlive it.
        receiver_->start([this](std::vector<TraceCore::Span> batch) { capture(batch, std::nullopt, Recency::recent); });
        setProblem(std::nullopt);
    } catch (const std::system_error& failure) {
        setProblem(QString::fromLocal8Bit(failure.what()));
    }
}

// ---- services ----------------------------------------------------------------------

void Session::setRevisionReader(RevisionReader reader) { readRevision_ = std::move(reader); }

// The default is steady_clock, whose readings suit measuring intervals but are not dates. An empty
// function would throw std::bad_function_call when next called.
void Session::setClock(Clock clock) { now_ = std::move(clock); }
