// The archive written behind the live history. Captures only mark a trace as changed;
// at most every flush interval the changed traces go to the writer in one flush, each at
// its latest version. Restores and clears go to the writer in order with the flushes
// around them; while the answer of one that decides the live history is awaited, further
// work waits on this side, and every change of `live` is journalled so that it can be made
// again on top of the answer.
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <utility>

#include "TraceCore/Archive.hpp"
#include "shell/ArchiveWriter.hpp"
#include "shell/SerialQueue.hpp"
#include "shell/Session.hpp"

void Session::markChanged(const TraceCore::Id& trace, bool captured) {
    markChanged(pending_, trace, captured);
    if (!flushTimer_->isActive()) flushTimer_->start();
}

void Session::markChanged(Pending& into, const TraceCore::Id& trace, bool captured) {
    const auto now = std::chrono::system_clock::now();
    std::vector<TraceCore::SpanRef> spans = live_.spanRefs(trace.view());
    auto [entry, fresh] = into.traces.try_emplace(trace.str());
    if (fresh) into.order.push_back(trace.str());
    // Nothing held (any more): the version already kept stays the one to write.
    if (!spans.empty()) entry->second.spans = std::move(spans);
    entry->second.at = now;
    if (captured) into.capturedAt = now;
}

void Session::flushChanged() {
    // Behind an awaited answer the history may still change under the rows: they are
    // taken when it has come.
    if (awaiting_ || pending_.empty()) return;
    flushTimer_->stop();
    writeChanged(std::exchange(pending_, Pending{}));
}

void Session::writeChanged(Pending pending) {
    if (pending.empty()) return;
    ArchiveWriter::Flush flush;
    flush.rows.reserve(pending.order.size());
    for (const std::string& id : pending.order) {
        Changed& entry = pending.traces[id];
        // The history's version is the latest (a restore may have merged it with the
        // archived one); a trace it no longer holds goes as it was last seen.
        std::vector<TraceCore::SpanRef> spans = live_.spanRefs(id);
        flush.rows.push_back({spans.empty() ? std::move(entry.spans) : std::move(spans), entry.at});
    }
    if (pending.capturedAt) {
        flush.purgeDays = int(std::clamp<std::int64_t>(days_, INT_MIN, INT_MAX));
        flush.purgeAt = *pending.capturedAt;
    }

    const bool captured = flush.purgeDays.has_value();
    auto shared = std::make_shared<const ArchiveWriter::Flush>(std::move(flush));
    writer_->post([this, shared, captured](std::unique_ptr<TraceCore::Archive>& archive) {
        if (!archive) return;  // switched off meanwhile: nothing more is written
        try {
            ArchiveWriter::write(*archive, *shared);
        } catch (const std::exception& failure) {
            // A captured batch that cannot be stored switches archiving off; a Git
            // write-back that cannot be stored only says so.
            if (captured) archive.reset();
            const QString message = QString::fromUtf8(failure.what());
            QMetaObject::invokeMethod(
                this,
                [this, message, captured] {
                    if (captured)
                        archiveFailed(message);
                    else
                        setError(message);
                },
                Qt::QueuedConnection);
        }
    });
}

void Session::sendToArchive(std::function<ArchiveTask()> make, bool awaitsAnswer) {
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
    writer_->post(make());
}

void Session::answered(const std::function<void(TraceCore::History&)>& effect) {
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
    if (effect) emit changed();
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
        writer_->post(next.make());
    }
    if (!awaiting_) {
        journal_.clear();
        if (!pending_.empty() && !flushTimer_->isActive()) flushTimer_->start();
    }
}

void Session::journal(std::function<bool(TraceCore::History&)> change, std::optional<TraceCore::Id> archived,
                      bool captured, bool changedNow) {
    journal_.push_back({std::move(change), std::move(archived), captured, changedNow});
}

void Session::archiveFailed(const QString& message) {
    archiving_ = false;
    pending_ = Pending{};
    setError(message);
}

void Session::settle() {
    for (;;) {
        poller_->drain();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        if (polling_) continue;
        flushChanged();
        writer_->drain();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        if (!polling_ && !awaiting_ && held_.empty() && pending_.empty()) return;
    }
}
