#pragma once
// The live history: the captured traces and everything that keeps them. It owns the
// receiver that brings datagrams, the poll of the projects' drop folders, and the trace
// archive written behind the history. Lives on the main thread; Qt Core only.
//
// Every change that changes the history renews its version and says so once, with the new
// version, so that whoever derives data from it keeps that data while the version stays.
//
// The archive is written behind: a change only marks its trace, and at most every flush
// interval the marked traces go to the writer's thread in one flush, each at its latest
// version. Restores and clears go to the writer in order with the flushes around them;
// while the answer of one that decides the history is awaited, further archive work waits
// here, and every change of the history is journalled so that it can be made again on top
// of the history the answer brings.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "TraceCore/Archive.hpp"
#include "TraceCore/Span.hpp"
#include "TraceCore/Trace.hpp"
#include "shell/DropFolders.hpp"
#include "shell/Jobs.hpp"
#include "shell/Receiver.hpp"

// Whether a batch is fresh (a datagram, or a drop file written in the last few seconds):
// only a recent batch starts Git lookups and notifies.
enum class Recency { recent, older };

class LiveHistory : public QObject {
    Q_OBJECT

public:
    // How often changed traces are written behind the history.
    static constexpr std::chrono::milliseconds flushInterval{100};

    explicit LiveHistory(quint16 port = Receiver::defaultPort, QObject* parent = nullptr);
    // Quitting flushes: the receiver and the poll stop, what waits behind an unanswered
    // restore or clear goes in order, then the writer finishes everything (its answers are
    // dropped) and closes the archive.
    ~LiveHistory() override;
    LiveHistory(const LiveHistory&) = delete;
    LiveHistory& operator=(const LiveHistory&) = delete;

    // The captured traces, newest first.
    const TraceCore::History& history() const noexcept { return live_; }
    // Renewed by every change of the history.
    std::uint64_t version() const noexcept { return version_; }

    // ---- changes ---------------------------------------------------------------------
    // Merges a stamped batch; stored behind, with a purge, while archiving. True when the
    // history changed.
    bool add(std::vector<TraceCore::Span> batch);
    // Writes a changed copy of a stored span back in place (a Git revision); stored
    // behind without a purge. True when the history changed.
    bool replace(const TraceCore::Span& span);
    // The whole history at once; nothing is stored.
    void assign(TraceCore::History history);
    // The ids of the traces a clear removes, or none for all of them; asked when the
    // archive gets the work, so the scope is the one in force then.
    using Scope = std::function<std::optional<std::vector<std::string>>(const TraceCore::History&)>;
    // Removes the traces of the scope with their archived rows: at once while not
    // archiving; else once the archive has let the rows go (what is captured meanwhile
    // stays), then `cleared()`. When the archive refuses, `failed()` and nothing goes.
    void clear(Scope scope);
    // Whether no batch of the trace can change the history: the trace holds the most
    // spans a trace keeps, and no awaited answer may bring another history.
    bool full(std::string_view trace) const;

    // ---- the archive -----------------------------------------------------------------
    // Opens the archive ("Traces.sqlite" in the application's folder) unless it is open
    // and applies the retention: 0 clears the archive and keeps the history; otherwise
    // the history becomes the archive's kept traces once they are read. A failure says
    // so through `failed()` and leaves archiving off until the next restore.
    void restore(std::int64_t days);
    // The retention the writes behind purge with; above 0 they are written at all.
    void setDays(std::int64_t days) noexcept { days_ = days; }
    // Whether the archive is open, or being opened (archiving on).
    bool archiving() const noexcept { return archiving_; }

    // One trace at its latest version, with the moment of its latest change.
    struct Row {
        std::vector<TraceCore::SpanRef> spans;
        TraceCore::Archive::Clock::time_point at;
    };
    // Every trace changed since the last flush, once; then one purge when a batch was
    // captured in that time (a Git write-back alone purges nothing).
    struct Flush {
        std::vector<Row> rows;
        std::optional<int> purgeDays;
        TraceCore::Archive::Clock::time_point purgeAt;
    };
    // One flush as one transaction: a kill loses it whole or keeps it whole. Throws what
    // the archive throws; nothing of the flush is kept then.
    static void write(TraceCore::Archive& archive, const Flush& flush);
    // The archive's restore, with the rows decoded and built on several threads and added
    // in the order they were read.
    static TraceCore::History restoreFrom(TraceCore::Archive& archive, int days);

    // ---- what arrives ----------------------------------------------------------------
    struct Intake {
        // Every batch: a decoded datagram (no folder, recent) or a trace file of a poll.
        std::function<void(std::vector<TraceCore::Span>, const std::optional<QString>& folder, Recency)> capture;
        // A project's drop folder listed to the end by a poll: the names of the trace
        // files present when they differ from its record, and the "source." keys (to the
        // project's folder) that its files taught.
        std::function<void(const QString& project, const std::optional<QStringList>& names,
                           const std::map<QString, QString>& sources)>
            listed;
    };
    // Set once by the owner, before listen() and poll().
    void setIntake(Intake intake) { intake_ = std::move(intake); }
    // Starts the receiver. Throws what Receiver::start throws.
    void listen();
    quint16 port() const noexcept { return receiver_->port(); }
    // Lists the projects' drop folders and reads their new trace files on the poll's
    // thread, then hands what was read to the intake here, in slices. Nothing while the
    // previous poll is still under way, so a folder that takes longer than a second is
    // not listed again before its files were captured.
    void poll(std::vector<DropPoll::Project> projects, std::chrono::system_clock::time_point now);
    bool polling() const noexcept { return polling_; }

    // Blocks until the work handed to other threads so far (the archive's, a poll's) is
    // done and its results applied: for quitting and for tests. Everything else hands
    // such work over and goes on.
    void settle();

signals:
    void changed(quint64 version);
    // An archive failure, its message for the user.
    void failed(const QString& message);
    // A clear that waited for the archive is done.
    void cleared();

private:
    // Work for the writer's thread: it gets the connection slot (empty before an opening
    // and after a failure) and returns what is to happen to this history afterwards, on
    // its thread, if anything. Neither holds the history itself.
    using Answer = std::function<void(LiveHistory&)>;
    using ArchiveTask = std::function<Answer(std::unique_ptr<TraceCore::Archive>&)>;
    // Asked for the task when the work goes to the writer.
    using MakeTask = std::function<ArchiveTask(LiveHistory&)>;

    void renew();
    // A trace changed in the history: it is written at the next flush. `captured` for a
    // captured batch (the flush purges), false for a Git write-back.
    void markChanged(const TraceCore::Id& trace, bool captured);
    // Hands the changed traces to the writer now, in one flush.
    void flushChanged();
    void toWriter(ArchiveTask task);
    // Work for the writer, in order; held while an answer that decides the history is
    // awaited. `make` is asked for the task when it goes.
    void sendToArchive(MakeTask make, bool awaitsAnswer);
    // The awaited answer has come: `effect` (none on failure) applies to the history as
    // it was asked, then every change made since is made again on top of it.
    void answered(const std::function<void(TraceCore::History&)>& effect);
    // A change of the history made while an answer is awaited, kept to be made again.
    // `archived`: the change is stored when it changes the history it is made on again
    // (`captured` as for markChanged); `changedNow` whether it changed the history here.
    void journal(std::function<bool(TraceCore::History&)> change, std::optional<TraceCore::Id> archived, bool captured,
                 bool changedNow);
    // Archiving off after a failure: the error said, nothing more written.
    void archiveFailed(const QString& message);
    void readDropFolders(std::shared_ptr<DropPoll> job);
    void applyDropFolders(const std::shared_ptr<DropPoll>& job, std::size_t from);

    TraceCore::History live_;
    std::uint64_t version_ = 0;
    std::int64_t days_ = 7;
    bool archiving_ = false;
    Intake intake_;
    std::unique_ptr<Receiver> receiver_;

    // Traces changed since the last flush, at their latest version (kept for a trace the
    // history evicts before the flush), in order of first change; and the latest captured
    // batch among them, as of which the flush purges.
    struct Changed {
        std::vector<TraceCore::SpanRef> spans;
        std::chrono::system_clock::time_point at;
    };
    struct Pending {
        std::unordered_map<std::string, Changed> traces;
        std::vector<std::string> order;
        std::optional<std::chrono::system_clock::time_point> capturedAt;
        bool empty() const noexcept { return order.empty() && !capturedAt; }
    };
    void writeChanged(Pending pending);
    void markChanged(Pending& into, const TraceCore::Id& trace, bool captured);
    Pending pending_;
    QTimer flushTimer_;

    // An answer that decides the history (a restore, a clear) is awaited; archive work
    // asked for meanwhile waits here in order, each with the changes made before it was
    // asked for and the place in the journal where it was asked for.
    struct Held {
        bool awaits;
        MakeTask make;
        Pending before;
        std::size_t mark;
    };
    bool awaiting_ = false;
    std::deque<Held> held_;
    struct Journalled {
        std::function<bool(TraceCore::History&)> change;
        std::optional<TraceCore::Id> archived;
        bool captured;
        bool changedNow;
    };
    std::vector<Journalled> journal_;

    // The connection, touched only by the writer's tasks on the writer's thread.
    std::shared_ptr<std::unique_ptr<TraceCore::Archive>> archive_;
    Jobs writer_;

    // Full paths of the trace files present at the previous poll.
    std::set<std::string> seenFiles_;
    bool polling_ = false;
    // "source." keys learnt in the poll, handed on with the project's listing.
    std::map<QString, QString> pendingSources_;
    Jobs poller_;
};
