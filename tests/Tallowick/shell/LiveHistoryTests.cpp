// The live history on its own, without a session: its version, the journal kept while an
// archive answer is awaited, and what the receiver and the poll hand on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Datagrams.hpp"
#include "TraceCore/Archive.hpp"
#include "TraceCore/Revision.hpp"
#include "shell/LiveHistory.hpp"

using namespace testing_support;
using TraceCore::Archive;
using TraceCore::History;
using TraceCore::Span;

namespace {

std::vector<std::string> ids(const History& history) {
    std::vector<std::string> out;
    for (const TraceCore::Trace& trace : history.traces()) out.push_back(trace.id());
    std::sort(out.begin(), out.end());
    return out;
}

class LiveHistoryTest : public ::testing::Test {
protected:
    void SetUp() override { forget(); }
    void TearDown() override { forget(); }

    static QString folder() {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Tallowick";
    }
    static std::filesystem::path archiveFile() { return (folder() + "/Traces.sqlite").toStdString(); }
    static void forget() { QDir(folder()).removeRecursively(); }

    // The archive as an earlier run left it.
    static void storedBefore(const std::vector<std::vector<Span>>& traces) {
        QDir().mkpath(folder());
        Archive archive(archiveFile());
        for (const auto& spans : traces) archive.store(spans, Archive::Clock::now());
    }
    // The ids of the archived rows, read once the history has closed the archive.
    static std::vector<std::string> archivedIds() {
        std::vector<std::string> out;
        sqlite3* db = nullptr;
        if (sqlite3_open(archiveFile().c_str(), &db) != SQLITE_OK) return out;
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT id FROM traces ORDER BY id", -1, &select, nullptr);
        while (select && sqlite3_step(select) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
        sqlite3_finalize(select);
        sqlite3_close(db);
        return out;
    }
};

using Ids = std::vector<std::string>;

}  // namespace

TEST_F(LiveHistoryTest, EachChangeRenewsTheVersionOnceAndSaysSo) {
    LiveHistory live(freePort());
    std::vector<quint64> said;
    QObject::connect(&live, &LiveHistory::changed, [&](quint64 version) { said.push_back(version); });
    EXPECT_EQ(live.version(), 0u);

    EXPECT_TRUE(live.add(trace(traceId(1), 2)));
    EXPECT_FALSE(live.add(trace(traceId(1), 2)));  // copies of what is stored change nothing
    Span known = live.history().spans(traceId(1)).front();
    known.editExtra().revision = TraceCore::Revision{std::nullopt, std::string(40, 'a')};
    EXPECT_TRUE(live.replace(known));
    EXPECT_FALSE(live.replace(known));
    live.clear([](const History&) { return std::optional<std::vector<std::string>>(); });
    EXPECT_TRUE(live.history().traces().empty());

    EXPECT_EQ(said, (std::vector<quint64>{1, 2, 3}));
    EXPECT_EQ(live.version(), 3u);
    EXPECT_FALSE(live.archiving());
}

TEST_F(LiveHistoryTest, WhatChangesWhileARestoreIsAwaitedIsMadeAgainOnTheRestoredHistory) {
    storedBefore({trace(traceId(1), 2)});
    {
        LiveHistory live(freePort());
        live.restore(7);
        EXPECT_TRUE(live.archiving());
        EXPECT_TRUE(live.add(trace(traceId(2), 1)));
        Span known = live.history().spans(traceId(2)).front();
        known.editExtra().revision = TraceCore::Revision{std::nullopt, std::string(40, 'a')};
        EXPECT_TRUE(live.replace(known));
        // The answer is not in yet: the history is what this run captured.
        EXPECT_EQ(ids(live.history()), Ids{traceId(2)});
        const std::uint64_t before = live.version();

        live.settle();
        EXPECT_EQ(ids(live.history()), (Ids{traceId(1), traceId(2)}));
        EXPECT_GT(live.version(), before);
        ASSERT_EQ(live.history().spans(traceId(2)).size(), 2u);
        for (const Span& span : live.history().spans(traceId(2))) {
            if (span.id == known.id) {
                EXPECT_TRUE(span.extra().revision);
            }
        }
    }
    EXPECT_EQ(archivedIds(), (Ids{traceId(1), traceId(2)}));
}

TEST_F(LiveHistoryTest, AClearAskedWhileARestoreIsAwaitedTakesItsScopeWhenItGoes) {
    storedBefore({trace(traceId(1), 2), trace(traceId(4), 1)});
    {
        LiveHistory live(freePort());
        int asked = 0, cleared = 0;
        QObject::connect(&live, &LiveHistory::cleared, [&] { ++cleared; });
        live.restore(7);
        live.add(trace(traceId(2), 1));
        // Everything but trace 4, as the history stands when the archive gets the clear.
        live.clear([&](const History& history) {
            ++asked;
            std::vector<std::string> scope;
            for (const TraceCore::Trace& trace : history.traces())
                if (trace.id() != traceId(4)) scope.push_back(trace.id());
            return std::optional(scope);
        });
        live.add(trace(traceId(3), 1));  // after the clear: it stays
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(cleared, 0);

        live.settle();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(cleared, 1);
        EXPECT_EQ(ids(live.history()), (Ids{traceId(3), traceId(4)}));
    }
    EXPECT_EQ(archivedIds(), (Ids{traceId(3), traceId(4)}));
}

TEST_F(LiveHistoryTest, AFailedRestoreKeepsTheHistoryAndWhatCameMeanwhile) {
    // A folder where the database should be: it cannot be opened.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(archiveFile().string())));
    LiveHistory live(freePort());
    std::vector<QString> failures;
    QObject::connect(&live, &LiveHistory::failed, [&](const QString& message) { failures.push_back(message); });
    live.add(trace(traceId(1), 1));
    live.restore(7);
    live.add(trace(traceId(2), 1));
    live.settle();
    EXPECT_EQ(ids(live.history()), (Ids{traceId(1), traceId(2)}));
    EXPECT_FALSE(live.archiving());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].startsWith("Trace history unavailable. ")) << failures[0].toStdString();
}

TEST_F(LiveHistoryTest, HandsOnWhatTheReceiverAndThePollBring) {
    QTemporaryDir project;
    const QString root = QDir(project.path()).canonicalPath();
    const QString drop = root + "/storage/framework/tallowick";
    ASSERT_TRUE(QDir().mkpath(drop));
    std::vector<Span> file = trace(traceId(2), 1);
    for (Span& span : file) span.editExtra().project = "shop";
    QFile out(drop + "/0123456789abcdef.json");
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray::fromStdString(json(file)));
    out.close();

    const quint16 port = freePort();
    LiveHistory live(port);
    using Arrived = std::tuple<std::string, std::optional<QString>, Recency>;
    std::vector<Arrived> arrived;
    using Listing = std::tuple<QString, std::optional<QStringList>, std::map<QString, QString>>;
    std::vector<Listing> listings;
    live.setIntake({[&](std::vector<Span> batch, const std::optional<QString>& folder, Recency recency) {
                        arrived.emplace_back(batch.front().trace.str(), folder, recency);
                    },
                    [&](const QString& at, const std::optional<QStringList>& names,
                        const std::map<QString, QString>& sources) { listings.emplace_back(at, names, sources); }});
    live.listen();
    EXPECT_EQ(live.port(), port);
    ASSERT_TRUE(Sender().send(json(trace(traceId(1), 1)), port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !arrived.empty(); }, 5000));
    EXPECT_EQ(arrived[0], Arrived(traceId(1), std::nullopt, Recency::recent));

    live.poll({{root, {}}}, std::chrono::system_clock::now());
    EXPECT_TRUE(live.polling());
    live.settle();
    EXPECT_FALSE(live.polling());
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[1], Arrived(traceId(2), root, Recency::recent));
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0], Listing(root, QStringList{"0123456789abcdef.json"},
                                   std::map<QString, QString>{{"source.shopshop", root}}));

    // Seen at the previous poll and recorded: nothing is read, the record stands.
    live.poll({{root, {"0123456789abcdef.json"}}}, std::chrono::system_clock::now());
    live.settle();
    EXPECT_EQ(arrived.size(), 2u);
    ASSERT_EQ(listings.size(), 2u);
    EXPECT_EQ(listings[1], Listing(root, std::nullopt, {}));
    // Nothing of it went into the history: what is captured is the intake's to decide.
    EXPECT_TRUE(live.history().traces().empty());
}
