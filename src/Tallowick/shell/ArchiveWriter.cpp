#include "shell/ArchiveWriter.hpp"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <malloc.h>

#include <algorithm>
#include <deque>
#include <string_view>

#include "TraceCore/Json.hpp"

ArchiveWriter::~ArchiveWriter() {
    post([](std::unique_ptr<TraceCore::Archive>& archive) { archive.reset(); });
    // queue_ runs it (and everything before it) as it ends.
}

void ArchiveWriter::post(Task task) {
    queue_.post([this, task = std::move(task)] { task(archive_); });
}

void ArchiveWriter::write(TraceCore::Archive& archive, const Flush& flush) {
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

using Prepared = TraceCore::History::Prepared;

// Rows are handed to the pool a few at a time: fewer, larger jobs, and at most a few
// jobs' bytes waiting at once.
constexpr std::size_t rowsPerJob = 8;

std::vector<Prepared> prepare(std::vector<std::string> rows) {
    std::vector<Prepared> out;
    out.reserve(rows.size());
    for (std::string& bytes : rows) {
        std::optional<std::vector<TraceCore::Span>> spans = TraceCore::Json::decodeSpans(bytes);
        std::string().swap(bytes);
        // An undecodable row is skipped, as the history skips a refused batch.
        if (spans) out.push_back(TraceCore::History::prepare(std::move(*spans)));
    }
    return out;
}

}  // namespace

TraceCore::History ArchiveWriter::restore(TraceCore::Archive& archive, int days) {
    QThreadPool pool;
    pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    const std::size_t ahead = std::size_t(pool.maxThreadCount()) * 2;

    TraceCore::History history;
    std::deque<QFuture<std::vector<Prepared>>> jobs;
    // The oldest job is added first, so rows join the history in the order they were read.
    const auto addOldest = [&] {
        std::vector<Prepared> done = jobs.front().takeResult();
        jobs.pop_front();
        for (Prepared& prepared : done) history.add(std::move(prepared));
    };
    std::vector<std::string> rows;
    const auto hand = [&] {
        if (rows.empty()) return;
        jobs.push_back(QtConcurrent::run(&pool, prepare, std::move(rows)));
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

void ArchiveWriter::returnFreedMemory() { malloc_trim(0); }
