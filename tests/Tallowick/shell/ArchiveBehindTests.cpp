#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "SessionSupport.hpp"
#include "TraceCore/Archive.hpp"
#include "shell/LiveHistory.hpp"

using namespace testing_support;
using TraceCore::Archive;
using TraceCore::Span;

namespace {

std::filesystem::path sessionArchive() {
    return std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString()) /
           "Tallowick/Traces.sqlite";
}

// Every row's trace id and bytes; the capture times differ between two runs by nature.
std::map<std::string, std::string> rows(const std::filesystem::path& file) {
    std::map<std::string, std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return out;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, data FROM traces", -1, &select, nullptr);
    while (select && sqlite3_step(select) == SQLITE_ROW) {
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(select, 1));
        out[reinterpret_cast<const char*>(sqlite3_column_text(select, 0))] =
            blob ? std::string(blob, std::size_t(sqlite3_column_bytes(select, 1))) : std::string();
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return out;
}

struct Step {
    enum Kind { batch, clear, days, settle } kind;
    std::vector<Span> spans;     // batch
    std::int64_t retention = 0;  // days
};

// The archive as storing every batch at once leaves it: each batch that changes its trace
// stores the trace's spans and purges; a clear empties it; a change of retention reloads or clears.
class PerBatch {
public:
    explicit PerBatch(const std::filesystem::path& file) : archive_(file) {}
    void run(const Step& step) {
        switch (step.kind) {
        case Step::batch:
            // A batch that changes nothing stores nothing.
            if (live_.add(step.spans) && days_ > 0) {
                archive_.store(live_.spanRefs(step.spans.front().trace.view()), Archive::Clock::now());
                archive_.purge(int(days_));
            }
            break;
        case Step::clear:
            archive_.clear();
            live_ = TraceCore::History();
            break;
        case Step::days: {
            const std::int64_t previous = days_;
            days_ = step.retention;
            if (previous == 0) break;  // from memory only, with the archive open: kept as it is
            if (days_ == 0) archive_.clear();
            else live_ = archive_.restore(int(days_));
            break;
        }
        case Step::settle: break;
        }
    }

private:
    Archive archive_;
    TraceCore::History live_;
    std::int64_t days_ = 7;
};

// Batches of a few traces, some split over several batches and some repeated, with
// clears and retention changes among them.
std::vector<Step> steps() {
    std::vector<Step> out;
    for (unsigned long long n = 1; n <= 6; ++n) {
        const std::vector<Span> whole = trace(traceId(n), 5, 1.7e15 + double(n) * 1e6);
        out.push_back({Step::batch, {whole.begin(), whole.begin() + 3}, 0});
        out.push_back({Step::batch, {whole.begin() + 2, whole.end()}, 0});
        out.push_back({Step::batch, whole, 0});
    }
    out.push_back({Step::clear, {}, 0});
    out.push_back({Step::days, {}, 30});
    out.push_back({Step::days, {}, 0});
    out.push_back({Step::days, {}, 7});
    for (int i = 0; i < 4; ++i) out.push_back({Step::settle, {}, 0});
    return out;
}

class ArchiveBehind : public ::testing::Test {
protected:
    void SetUp() override { forgetArchive(); }
    void TearDown() override { forgetArchive(); }

    // The session's archive after the steps, and the one storing every batch leaves.
    void compare(const std::vector<Step>& order) {
        QTemporaryDir folder;
        QTemporaryDir reference;
        {
            auto session = makeSession(folder);
            session->restore();
            PerBatch expected(reference.filePath("Traces.sqlite").toStdString());
            for (const Step& step : order) {
                expected.run(step);
                switch (step.kind) {
                case Step::batch: session->capture(step.spans, std::nullopt, Recency::older); break;
                case Step::clear: session->clear(); break;
                case Step::days: session->setDays(step.retention); break;
                case Step::settle: QCoreApplication::processEvents(); break;
                }
            }
            session->settle();
            EXPECT_TRUE(session->archiving());
            EXPECT_FALSE(session->error());
        }
        EXPECT_EQ(rows(sessionArchive()), rows(reference.filePath("Traces.sqlite").toStdString()));
    }
};

}  // namespace

TEST_F(ArchiveBehind, HoldsExactlyWhatStoringEveryBatchLeaves) {
    const std::vector<Step> base = steps();
    compare(base);
    std::mt19937 shuffle(20);
    for (int round = 0; round < 12; ++round) {
        std::vector<Step> order = base;
        std::shuffle(order.begin(), order.end(), shuffle);
        SCOPED_TRACE(round);
        compare(order);
    }
}

TEST_F(ArchiveBehind, KeepsTheLatestFiveHundredOfManyTracesInOneFlush) {
    std::vector<Step> order;
    for (unsigned long long n = 1; n <= 520; ++n) order.push_back({Step::batch, trace(traceId(n), 1), 0});
    order.push_back({Step::batch, trace(traceId(3), 2), 0});  // an early trace changed again late
    compare(order);
}

// ---- a kill in the middle of a flush -------------------------------------------------

namespace {

constexpr int killTraces = 100;

// Trace n at version v: the version is in every span's name.
std::vector<Span> versioned(int n, int version) {
    std::vector<Span> spans = trace(traceId(std::uint64_t(n) + 1), 150);
    for (Span& span : spans) span.name = "v" + std::to_string(version);
    return spans;
}

}  // namespace

// Run by the test below in a process of its own: flushes every trace at a new version, one
// flush after another, and says which version is committed, until it is killed.
TEST(ArchiveKill, DISABLED_WritesUntilKilled) {
    const QByteArray file = qgetenv("TALLOWICK_KILL_ARCHIVE");
    ASSERT_FALSE(file.isEmpty());
    Archive archive(file.toStdString());
    for (int version = 1;; ++version) {
        LiveHistory::Flush flush;
        for (int n = 0; n < killTraces; ++n) {
            std::vector<TraceCore::SpanRef> refs;
            for (Span& span : versioned(n, version)) refs.push_back(std::make_shared<const Span>(std::move(span)));
            flush.rows.push_back({std::move(refs), Archive::Clock::now()});
        }
        flush.purgeDays = 7;
        flush.purgeAt = Archive::Clock::now();
        LiveHistory::write(archive, flush);
        std::printf("committed %d\n", version);
        std::fflush(stdout);
    }
}

TEST(ArchiveKill, AKillDuringAFlushLosesNoCommittedRow) {
    QTemporaryDir folder;
    const QString file = folder.filePath("Traces.sqlite");
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TALLOWICK_KILL_ARCHIVE", file);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=ArchiveKill.DISABLED_WritesUntilKilled"});
        ASSERT_TRUE(child.waitForStarted());
        // A few flushes in, then killed at a moment that lands in a flush more often than not.
        int committed = 0;
        std::string said;
        while (committed < 3 + attempt) {
            ASSERT_TRUE(child.waitForReadyRead(60'000));
            said += child.readAllStandardOutput().toStdString();
            for (std::size_t at = said.find("committed "); at != std::string::npos;
                 at = said.find("committed ", at + 1))
                committed = std::max(committed, std::atoi(said.c_str() + at + 10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(7 * (attempt + 1)));
        said += child.readAllStandardOutput().toStdString();
        for (std::size_t at = said.find("committed "); at != std::string::npos; at = said.find("committed ", at + 1))
            committed = std::max(committed, std::atoi(said.c_str() + at + 10));
        child.kill();  // SIGKILL
        ASSERT_TRUE(child.waitForFinished());

        SCOPED_TRACE(committed);
        // It opens, and every trace is at the last committed version or the one after it.
        Archive archive(file.toStdString());
        const TraceCore::History history = archive.restore(7);
        ASSERT_EQ(history.traces().size(), std::size_t(killTraces));
        for (const TraceCore::Trace& trace : history.traces()) {
            const int version = std::atoi(trace.root().name.str().c_str() + 1);
            EXPECT_GE(version, committed);
            EXPECT_LE(version, committed + 1);
        }
        // One transaction a flush: never some traces of a version and not the others.
        const int first = std::atoi(history.traces().front().root().name.str().c_str() + 1);
        for (const TraceCore::Trace& trace : history.traces())
            EXPECT_EQ(std::atoi(trace.root().name.str().c_str() + 1), first);
    }
}
