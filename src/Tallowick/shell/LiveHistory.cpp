#include "shell/LiveHistory.hpp"

#include <QCoreApplication>
#include <QStandardPaths>

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <filesystem>
#include <system_error>
#include <utility>

#include "TraceCore/Json.hpp"

using TraceCore::History;

namespace {

// A leg of a poll is applied on the main thread in slices of about this long, so that a
// folder full of new files never holds the window.
constexpr auto applySlice = std::chrono::milliseconds(8);

// "Tallowick" in the per-user data folder, owner only.
std::filesystem::path applicationFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) throw std::runtime_error("The application data folder is unavailable.");
    const std::filesystem::path folder = std::filesystem::path(base.toStdString()) / "Tallowick";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw std::system_error(error);
    if (::chmod(folder.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category());
    return folder;
}

int clampedDays(std::int64_t days) { return int(std::clamp<std::int64_t>(days, INT_MIN, INT_MAX)); }

// What a clear of `ids` keeps of a history: the other traces, or nothing when all go.
History without(const History& history, const std::optional<std::vector<std::string>>& ids) {
    History kept;
    if (ids) {
        kept = history;
        for (const std::string& id : *ids) kept.remove(id);
    }
    return kept;
}

}  // namespace

LiveHistory::LiveHistory(quint16 port, QObject* parent)
    : QObject(parent), receiver_(std::make_unique<Receiver>(port)),
      archive_(std::make_shared<std::unique_ptr<TraceCore::Archive>>()), writer_(*this), poller_(*this) {
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(flushInterval);
    connect(&flushTimer_, &QTimer::timeout, this, &LiveHistory::flushChanged);
}

LiveHistory::~LiveHistory() {
    // Nothing more arrives.
    receiver_.reset();
    poller_.clear();
    poller_.waitForDone();
    awaiting_ = false;
    while (!held_.empty()) {
        Held next = std::move(held_.front());
        held_.pop_front();
        writeChanged(std::move(next.before));
        toWriter(next.make(*this));
    }
    flushChanged();
    writer_.post([slot = archive_] { slot->reset(); });
    writer_.waitForDone();
}

// ---- changes -----------------------------------------------------------------------

void LiveHistory::renew() {
    ++version_;
    emit changed(version_);
}

bool LiveHistory::add(std::vector<TraceCore::Span> batch) {
    const TraceCore::Id trace = batch.empty() ? TraceCore::Id() : batch.front().trace;
    const bool archived = days_ > 0 && archiving_;
    bool added = false;
    if (awaiting_) {
        // Whether the batch is stored is decided on the history the answer brings.
        auto kept = std::make_shared<const std::vector<TraceCore::Span>>(std::move(batch));
        added = live_.add(*kept);
        journal([kept](History& live) { return live.add(*kept); }, archived ? std::optional(trace) : std::nullopt, true,
                added);
    } else {
        added = live_.add(std::move(batch));
    }
    if (!added) return false;
    renew();
    // Written behind: the next flush stores the trace's latest version and purges.
    if (archived && !awaiting_) markChanged(trace, true);
    return true;
}

bool LiveHistory::replace(const TraceCore::Span& span) {
    // In place: a full trace (2000 spans) takes no further span through add(), but the
    // stored span may still learn its revision.
    if (!live_.replace(span)) return false;
    const bool archived = days_ > 0 && archiving_;
    if (awaiting_)
        journal([span](History& live) { return live.replace(span); },
                archived ? std::optional(span.trace) : std::nullopt, false, true);
    renew();
    if (archived && !awaiting_) markChanged(span.trace, false);
    return true;
}

void LiveHistory::assign(History history) {
    if (awaiting_) {
        auto kept = std::make_shared<const History>(history);
        journal(
            [kept](History& live) {
                live = *kept;
                return true;
            },
            std::nullopt, false, true);
    }
    live_ = std::move(history);
    renew();
}

bool LiveHistory::full(std::string_view trace) const { return !awaiting_ && live_.full(trace); }

void LiveHistory::clear(Scope scope) {
    if (!archiving_) {
        assign(without(live_, scope(live_)));
        emit cleared();
        return;
    }
    // The traces go when the archive has let their rows go; what is captured meanwhile
    // stays.
    sendToArchive(
        [scope = std::move(scope)](LiveHistory& self) -> ArchiveTask {
            const std::optional<std::vector<std::string>> ids = scope(self.live_);
            auto kept = std::make_shared<History>(without(self.live_, ids));
            return [ids, kept](std::unique_ptr<TraceCore::Archive>& archive) -> Answer {
                std::optional<QString> failure;
                try {
                    // Switched off meanwhile: the traces go without their rows.
                    if (archive && !ids) archive->clear();
                    if (archive && ids) archive->remove(*ids);
                } catch (const std::exception& error) {
                    failure = QString::fromUtf8(error.what());
                }
                return [kept, failure](LiveHistory& self) {
                    if (failure) {
                        emit self.failed(*failure);
                        self.answered({});
                        return;
                    }
                    self.answered([kept](History& live) { live = std::move(*kept); });
                    emit self.cleared();
                };
            };
        },
        true);
}

// ---- the archive ---------------------------------------------------------------------

void LiveHistory::restore(std::int64_t days) {
    std::filesystem::path file;
    try {
        file = applicationFolder() / "Traces.sqlite";
    } catch (const std::exception& failure) {
        archiveFailed(QString::fromUtf8(failure.what()));
        // Closed in order with the work asked for before.
        sendToArchive(
            [](LiveHistory&) -> ArchiveTask {
                return [](std::unique_ptr<TraceCore::Archive>& archive) -> Answer {
                    archive.reset();
                    return {};
                };
            },
            false);
        return;
    }
    archiving_ = true;  // open, or opening
    sendToArchive(
        [file, days](LiveHistory&) -> ArchiveTask {
            return [file, days](std::unique_ptr<TraceCore::Archive>& archive) -> Answer {
                try {
                    if (!archive) archive = std::make_unique<TraceCore::Archive>(file);
                    if (days == 0) {
                        archive->clear();
                        return {};
                    }
                    auto history = std::make_shared<History>(restoreFrom(*archive, clampedDays(days)));
                    return [history](LiveHistory& self) {
                        self.archiving_ = true;
                        self.answered([history](History& live) { live = std::move(*history); });
                        // The rows and the decoded batches went through every decoding
                        // thread's own heap, in between the spans that stay: the pages left
                        // wholly free go back to the system once the history is handed over.
                        self.writer_.post([] { malloc_trim(0); });
                    };
                } catch (const std::exception& error) {
                    archive.reset();
                    const QString message = QString::fromUtf8(error.what());
                    return [message, days](LiveHistory& self) {
                        self.archiveFailed(message);
                        if (days != 0) self.answered({});
                    };
                }
            };
        },
        days != 0);
}

void LiveHistory::write(TraceCore::Archive& archive, const Flush& flush) {
    TraceCore::Archive::Transaction transaction(archive);
    for (const Row& row : flush.rows) {
        if (row.spans.empty()) continue;
        // Encoding comes before the row is touched: when it throws, nothing is written.
        const std::string json = TraceCore::Json::encodeSpans(row.spans);
        archive.store(row.spans.front()->trace.view(), json, row.at);
    }
    if (flush.purgeDays) archive.purge(*flush.purgeDays, flush.purgeAt);
    transaction.commit();
}

namespace {

using Prepared = History::Prepared;

// Rows are handed to the decoding threads a few at a time: fewer, larger jobs, and at
// most a few jobs' bytes waiting at once.
constexpr std::size_t rowsPerJob = 8;

std::vector<Prepared> prepare(std::vector<std::string>& rows) {
    std::vector<Prepared> out;
    out.reserve(rows.size());
    for (std::string& bytes : rows) {
        std::optional<std::vector<TraceCore::Span>> spans = TraceCore::Json::decodeSpans(bytes);
        std::string().swap(bytes);
        // An undecodable row is skipped, as the history skips a refused batch.
        if (spans) out.push_back(History::prepare(std::move(*spans)));
    }
    return out;
}

}  // namespace

History LiveHistory::restoreFrom(TraceCore::Archive& archive, int days) {
    Jobs decoders(std::max(1, QThread::idealThreadCount() - 1));
    const std::size_t ahead = std::size_t(decoders.threads()) * 2;

    History history;
    std::deque<std::future<std::vector<Prepared>>> jobs;
    // The oldest job is added first, so rows join the history in the order they were read.
    const auto addOldest = [&] {
        std::vector<Prepared> done = jobs.front().get();
        jobs.pop_front();
        for (Prepared& prepared : done) history.add(std::move(prepared));
    };
    std::vector<std::string> rows;
    const auto hand = [&] {
        if (rows.empty()) return;
        jobs.push_back(decoders.compute([rows = std::move(rows)]() mutable { return prepare(rows); }));
        rows = {};
        while (jobs.size() > ahead) addOldest();
    };
    archive.rows(days, [&](std::string_view bytes) {
        rows.emplace_back(bytes);
        if (rows.size() >= rowsPerJob) hand();
    });
    hand();
    while (!jobs.empty()) addOldest();
    return history;
}

void LiveHistory::markChanged(const TraceCore::Id& trace, bool captured) {
    markChanged(pending_, trace, captured);
    if (!flushTimer_.isActive()) flushTimer_.start();
}

void LiveHistory::markChanged(Pending& into, const TraceCore::Id& trace, bool captured) {
    const auto now = std::chrono::system_clock::now();
    std::vector<TraceCore::SpanRef> spans = live_.spanRefs(trace.view());
    auto [entry, fresh] = into.traces.try_emplace(trace.str());
    if (fresh) into.order.push_back(trace.str());
    // Nothing held (any more): the version already kept stays the one to write.
    if (!spans.empty()) entry->second.spans = std::move(spans);
    entry->second.at = now;
    if (captured) into.capturedAt = now;
}

void LiveHistory::flushChanged() {
    // Behind an awaited answer the history may still change under the rows: they are
    // taken when it has come.
    if (awaiting_ || pending_.empty()) return;
    flushTimer_.stop();
    writeChanged(std::exchange(pending_, Pending{}));
}

void LiveHistory::writeChanged(Pending pending) {
    if (pending.empty()) return;
    Flush flush;
    flush.rows.reserve(pending.order.size());
    for (const std::string& id : pending.order) {
        Changed& entry = pending.traces[id];
        // The history's version is the latest (a restore may have merged it with the
        // archived one); a trace it no longer holds goes as it was last seen.
        std::vector<TraceCore::SpanRef> spans = live_.spanRefs(id);
        flush.rows.push_back({spans.empty() ? std::move(entry.spans) : std::move(spans), entry.at});
    }
    if (pending.capturedAt) {
        flush.purgeDays = clampedDays(days_);
        flush.purgeAt = *pending.capturedAt;
    }

    const bool captured = flush.purgeDays.has_value();
    auto shared = std::make_shared<const Flush>(std::move(flush));
    toWriter([shared, captured](std::unique_ptr<TraceCore::Archive>& archive) -> Answer {
        if (!archive) return {};  // switched off meanwhile: nothing more is written
        try {
            write(*archive, *shared);
            return {};
        } catch (const std::exception& failure) {
            // A captured batch that cannot be stored switches archiving off; a Git
            // write-back that cannot be stored only says so.
            if (captured) archive.reset();
            const QString message = QString::fromUtf8(failure.what());
            return [message, captured](LiveHistory& self) {
                if (captured) self.archiveFailed(message);
                else emit self.failed(message);
            };
        }
    });
}

void LiveHistory::toWriter(ArchiveTask task) {
    // The task gets the slot, never this history; its answer is applied here through the
    // writer's delivery, which drops it once this history is gone.
    writer_.run([slot = archive_, task = std::move(task)] { return task(*slot); },
                [this](Answer answer) {
                    if (answer) answer(*this);
                });
}

void LiveHistory::sendToArchive(MakeTask make, bool awaitsAnswer) {
    if (awaiting_) {
        held_.push_back({awaitsAnswer, std::move(make), std::exchange(pending_, Pending{}), journal_.size()});
        return;
    }
    // What changed before goes first.
    flushChanged();
    if (awaitsAnswer) {
        awaiting_ = true;
        journal_.clear();
    }
    toWriter(make(*this));
}

void LiveHistory::answered(const std::function<void(History&)>& effect) {
    if (!awaiting_) return;
    // A journalled change is stored when it changed the history it was made on: the one
    // the answer brings, or on a failure the one that stayed. It goes with the work that
    // was asked for after it, or with the next flush.
    const auto into = [this](std::size_t position) -> Pending& {
        for (Held& later : held_)
            if (position < later.mark) return later.before;
        return pending_;
    };
    if (effect) effect(live_);
    for (std::size_t i = 0; i < journal_.size(); ++i) {
        const Journalled& entry = journal_[i];
        const bool changedHere = effect ? entry.change(live_) : entry.changedNow;
        if (changedHere && entry.archived) markChanged(into(i), *entry.archived, entry.captured);
    }
    if (effect) renew();
    awaiting_ = false;
    // What waited goes now, each after the changes made before it was asked for. The next
    // answer awaited applies on top of what the history was when it was asked for: the
    // changes journalled since then are made again on top of it.
    while (!awaiting_ && !held_.empty()) {
        Held next = std::move(held_.front());
        held_.pop_front();
        writeChanged(std::move(next.before));
        if (next.awaits) {
            journal_.erase(journal_.begin(), journal_.begin() + std::ptrdiff_t(next.mark));
            for (Held& later : held_) later.mark -= next.mark;
            awaiting_ = true;
        }
        toWriter(next.make(*this));
    }
    if (!awaiting_) {
        journal_.clear();
        if (!pending_.empty() && !flushTimer_.isActive()) flushTimer_.start();
    }
}

void LiveHistory::journal(std::function<bool(History&)> change, std::optional<TraceCore::Id> archived, bool captured,
                          bool changedNow) {
    journal_.push_back({std::move(change), std::move(archived), captured, changedNow});
}

void LiveHistory::archiveFailed(const QString& message) {
    archiving_ = false;
    pending_ = Pending{};
    emit failed(message);
}

// ---- what arrives ----------------------------------------------------------------------

void LiveHistory::listen() {
    // The receiver delivers on this thread, through its own guard; the intake is asked
    // only while this history exists.
    receiver_->start([self = QPointer<LiveHistory>(this)](std::vector<TraceCore::Span> batch) {
        if (self && self->intake_.capture) self->intake_.capture(std::move(batch), std::nullopt, Recency::recent);
    });
}

void LiveHistory::poll(std::vector<DropPoll::Project> projects, std::chrono::system_clock::time_point now) {
    if (polling_) return;
    polling_ = true;
    readDropFolders(std::make_shared<DropPoll>(std::move(projects), seenFiles_, now));
}

void LiveHistory::readDropFolders(std::shared_ptr<DropPoll> job) {
    poller_.run(
        [job] {
            job->advance();
            return job;
        },
        [this](std::shared_ptr<DropPoll> read) { applyDropFolders(read, 0); });
}

void LiveHistory::applyDropFolders(const std::shared_ptr<DropPoll>& job, std::size_t from) {
    const auto began = std::chrono::steady_clock::now();
    std::vector<DropPoll::Event>& events = job->events();
    for (std::size_t i = from; i < events.size(); ++i) {
        if (i > from && std::chrono::steady_clock::now() - began > applySlice) {
            // The rest after the event loop's turn, through the same guard.
            poller_.delivery().post([this, job, i] { applyDropFolders(job, i); });
            return;
        }
        const QString& project = job->project(std::visit([](const auto& e) { return e.project; }, events[i])).folder;
        if (auto* file = std::get_if<DropPoll::File>(&events[i])) {
            // Recorded whether or not the capture takes the batch; written with the record.
            if (!file->spans.empty() && file->spans.front().extra().project) {
                const TraceCore::Span& first = file->spans.front();
                pendingSources_[QStringLiteral("source.") +
                                QString::fromStdString(*first.extra().project + first.app)] = project;
            }
            if (intake_.capture)
                intake_.capture(std::move(file->spans), project, file->recent ? Recency::recent : Recency::older);
            continue;
        }
        const auto& listed = std::get<DropPoll::Listed>(events[i]);
        // The bookkeeping of a project is written once a poll.
        if (intake_.listed)
            intake_.listed(project, listed.changed ? std::optional(listed.names) : std::nullopt, pendingSources_);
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

void LiveHistory::settle() {
    for (;;) {
        poller_.settle();
        if (polling_) continue;
        flushChanged();
        writer_.settle();
        if (!polling_ && !awaiting_ && held_.empty() && pending_.empty()) return;
    }
}
