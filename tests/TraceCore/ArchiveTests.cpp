/*
 * Checks what the archive writes, keeps and gives back when its database works. Tests act through
 * the archive and look at the table through a raw connection, or plant rows there that the archive
 * itself would not write and see what restoring makes of them. Capture times are set relative to
 * one shared instant, which places rows on a chosen side of the seven-day retention without
 * waiting.
 */
#include "TraceCore/Archive.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ArchiveSupport.hpp"
#include "TraceCore/Json.hpp"

using namespace ArchiveSupport;

TEST(Archive, NewFileGetsTheTableTheIndexAndWriteAheadLogging) {
    TempFolder folder;
    { Archive archive(folder.file()); }
    Raw raw(folder.file());
    // sqlite_master keeps the text of the creating statement, so even a change of spacing in the
    // column list fails here.
    EXPECT_EQ(raw.text("SELECT sql FROM sqlite_master WHERE name='traces'"),
              "CREATE TABLE traces (id TEXT PRIMARY KEY, received REAL, data BLOB)");
    EXPECT_EQ(raw.text("SELECT tbl_name FROM sqlite_master WHERE type='index' AND name='capture_date'"), "traces");
    // The journal mode is recorded in the file, so a new connection sees what the closed archive
    // has set.
    EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(raw.count("SELECT count(*) FROM traces"), 0);
}

TEST(Archive, StoresOneRowPerTraceAndKeepsItAcrossOpenings) {
    TempFolder folder;
    {
        Archive archive(folder.file());
        archive.store(traceSpans(1, 1), now - 1h);
        archive.store(traceSpans(2), now - 1h);
        archive.store(traceSpans(1, 3), now);  // the later copy replaces the row
    }
    Raw raw(folder.file());
    EXPECT_EQ(raw.count("SELECT count(*) FROM traces"), 2);
    EXPECT_EQ(raw.text("SELECT typeof(data) FROM traces WHERE id='" + traceId(1) + "'"), "blob");
    // Compared without a tolerance: a REAL holds the full double, so the time comes back
    // unchanged.
    EXPECT_EQ(raw.real("SELECT received FROM traces WHERE id='" + traceId(1) + "'"), seconds(now));

    Archive reopened(folder.file());
    const History history = reopened.restore(7);
    ASSERT_EQ(history.traces().size(), 2u);
    // The root and three queries of the later copy; the first copy would give 2 and a merge of
    // both would show up as another count or time.
    EXPECT_EQ(history.spans(traceId(1)).size(), 4u);
}

TEST(Archive, StoredRowsAreTheCompactJsonOfTheSpans) {
    TempFolder folder;
    Archive archive(folder.file());
    const auto spans = traceSpans(3, 1);
    archive.store(spans, now);
    Raw raw(folder.file());
    // The cast lets the blob be read as text, to compare it byte for byte with the encoder's
    // output.
    EXPECT_EQ(raw.text("SELECT CAST(data AS TEXT) FROM traces"), Json::encodeSpans(spans));
}

TEST(Archive, NoSpansAndNoIdsRunNoStatement) {
    TempFolder folder;
    Archive archive(folder.file());
    // With the database write-locked elsewhere, any statement would wait and fail.
    Raw other(folder.file());
    other.exec("BEGIN IMMEDIATE");
    // The vector types are spelled out to reach both overloads of store.
    EXPECT_NO_THROW(archive.store(std::vector<Span>{}, now));
    EXPECT_NO_THROW(archive.store(std::vector<SpanRef>{}, now));
    EXPECT_NO_THROW(archive.remove({}));
    other.exec("COMMIT");
}

TEST(Archive, PurgeKeepsTheLatest500AndDropsRowsBeyondRetention) {
    TempFolder folder;
    Archive archive(folder.file());
    Raw raw(folder.file());
    raw.exec("BEGIN");
    // Trace 0 is the oldest, 1000 seconds back, and trace 500 the newest, 500 seconds back. All
    // lie within seven days, so only the limit of 500 can remove a row, and it must take trace 0.
    for (int i = 0; i < 501; ++i) raw.insert(traceId(i), seconds(now) - 1000 + i, "[]");
    raw.exec("COMMIT");

    archive.purge(7);
    EXPECT_EQ(raw.count("SELECT count(*) FROM traces"), 500);
    EXPECT_EQ(raw.count("SELECT count(*) FROM traces WHERE id='" + traceId(0) + "'"), 0);

    // Few rows, but one captured eight days ago.
    archive.clear();
    // One row on each side of the seven-day cutoff; with two rows the limit of 500 plays no part.
    raw.insert(traceId(1), seconds(now - 8 * 24h), "[]");
    raw.insert(traceId(2), seconds(now - 6 * 24h), "[]");
    archive.purge(7);
    EXPECT_EQ(raw.count("SELECT count(*) FROM traces"), 1);
    EXPECT_EQ(raw.count("SELECT count(*) FROM traces WHERE id='" + traceId(2) + "'"), 1);

    // No retention keeps nothing captured before this moment; a negative one likewise.
    for (int days : {0, -3}) {
        // The first round also removes trace 2 from above. Inserting the same id again in the
        // second round works only because the first purge deleted it.
        raw.insert(traceId(3), seconds(now - 1s), "[]");
        archive.purge(days);
        EXPECT_EQ(raw.count("SELECT count(*) FROM traces"), 0) << days;
    }
}

TEST(Archive, PurgeStatementWritesTheCutoffAsARealInEveryLocale) {
    // SQLite allows OFFSET only after LIMIT, and a negative limit means none, so the subquery
    // yields all ids after the 500 latest.
    const std::string tail = " OR id IN (SELECT id FROM traces ORDER BY received DESC LIMIT -1 OFFSET 500)";
    // Whole numbers keep a ".0" so that SQL reads them as reals, and large values are written out
    // without an exponent.
    const std::pair<double, const char*> cases[] = {
        {1700000000.0, "1700000000.0"},
        {1700000000.25, "1700000000.25"},
        {1712345678.123456, "1712345678.123456"},
        {0.1, "0.1"},
        {-185542587187200.0, "-185542587187200.0"},
    };
    for (const auto& [cutoff, text] : cases)
        EXPECT_EQ(Archive::purgeStatement(cutoff), std::string("DELETE FROM traces WHERE received < ") + text + tail);

    // The text reads back to the very cut-off.
    const double odd = 1712345678.0 + 1.0 / 3.0;
    const std::string sql = Archive::purgeStatement(odd);
    // 36 is the length of "DELETE FROM traces WHERE received < ", so what is left between it and
    // the tail is the number alone.
    const auto number = sql.substr(36, sql.size() - 36 - tail.size());
    EXPECT_EQ(std::strtod(number.c_str(), nullptr), odd) << number;
}

TEST(Archive, RestoreSkipsRowsThatAreNotOneValidTrace) {
    TempFolder folder;
    Archive archive(folder.file());
    archive.store(traceSpans(1), now - 10s);

    auto mixed = traceSpans(20);
    // One span of trace 21 among those of trace 20: each span is valid, but the row is no longer
    // one trace.
    mixed.push_back(traceSpans(21)[1]);
    auto invalid = traceSpans(22);
    // A single query with a start of 0 is enough for the whole row to be skipped.
    invalid[1].start = 0;
    std::string truncated = Json::encodeSpans(traceSpans(23));
    // Cutting the text in half leaves JSON that starts well and never closes.
    truncated.resize(truncated.size() / 2);

    Raw raw(folder.file());
    const double at = seconds(now - 5s);
    raw.insert(traceId(10), at, "{not json");
    raw.insert(traceId(11), at, std::string());  // zero-length blob
    raw.insert(traceId(12), at, std::nullopt);   // NULL
    raw.insert(traceId(13), at, R"({"trace":"x"})");
    raw.insert(traceId(20), at, Json::encodeSpans(mixed));
    raw.insert(traceId(22), at, Json::encodeSpans(invalid));
    raw.insert(traceId(23), at, truncated);
    raw.insert(traceId(24), at, std::string("[\xFF\xFE]", 4));
    // A BLOB column converts nothing, so these two rows really hold a text and an integer.
    raw.exec("INSERT INTO traces VALUES('text-row', " + std::to_string(at) + ", 'garbage')");
    raw.exec("INSERT INTO traces VALUES('number-row', " + std::to_string(at) + ", 42)");
    // Captured after the bad rows, so restoring has to carry on past them to find it.
    archive.store(traceSpans(2), now);

    const History history = archive.restore(7);
    EXPECT_EQ(restoredIds(history), (std::vector<std::string>{traceId(1), traceId(2)}));
    // Skipped rows stay in the table until purged, removed or cleared.
    EXPECT_EQ(raw.count("SELECT count(*) FROM traces"), 12);
}

TEST(Archive, RestoreKeepsAPacketWithoutRequestAndTheHistoryOrder) {
    TempFolder folder;
    Archive archive(folder.file());
    // Captured in one order, started in another.
    archive.store(traceSpans(1, 1, 1.7e15 + 300), now - 3s);
    archive.store(traceSpans(2, 1, 1.7e15 + 100), now - 2s);
    archive.store(traceSpans(3, 1, 1.7e15 + 200), now - 1s);
    auto queries = traceSpans(4, 2);
    // Removes the root, leaving two queries without their request.
    queries.erase(queries.begin());
    archive.store(queries, now);

    const History history = archive.restore(7);
    // Latest start first: offsets 300, 200 and 100 belong to traces 1, 3 and 2, whatever the order
    // of capture. Trace 4 has no request and is missing from this list, yet the history still
    // knows it.
    EXPECT_EQ(restoredIds(history), (std::vector<std::string>{traceId(1), traceId(3), traceId(2)}));
    EXPECT_TRUE(history.contains(traceId(4)));
}

TEST(Archive, RestorePurgesFirst) {
    TempFolder folder;
    Archive archive(folder.file());
    archive.store(traceSpans(1), now - 8 * 24h);
    archive.store(traceSpans(2), now - 1h);
    EXPECT_EQ(restoredIds(archive.restore(7)), std::vector<std::string>{traceId(2)});
    Raw raw(folder.file());
    // The old row is gone from the table itself, not merely left out of the result.
    EXPECT_EQ(raw.count("SELECT count(*) FROM traces"), 1);
    EXPECT_TRUE(archive.restore(0).traces().empty());
}

TEST(Archive, RemoveBindsIdsAndIgnoresUnknownOnes) {
    TempFolder folder;
    Archive archive(folder.file());
    for (int i = 1; i <= 4; ++i) archive.store(traceSpans(i), now);
    // Pasted into the SQL, the quotes would end the literal and match all rows. As bound values
    // they are just ids that no row has.
    archive.remove({traceId(9), "' OR 1=1 --", traceId(1) + "' OR '1'='1"});
    Raw raw(folder.file());
    EXPECT_EQ(raw.count("SELECT count(*) FROM traces"), 4);
    // Naming trace 3 twice does no harm.
    archive.remove({traceId(1), traceId(3), traceId(3)});
    EXPECT_EQ(restoredIds(archive.restore(7)), (std::vector<std::string>{traceId(2), traceId(4)}));
}

TEST(Archive, ClearEmptiesTheTableAndTruncatesTheLog) {
    TempFolder folder;
    Archive archive(folder.file());
    for (int i = 0; i < 20; ++i) archive.store(traceSpans(i, 50), now);
    // SQLite names the log after the database file with "-wal" appended.
    const fs::path wal = folder.file().string() + "-wal";
    // Shows that there is something to truncate, or the zero below would prove nothing. The
    // archive must stay open, as closing the last connection normally deletes the log.
    ASSERT_GT(fs::file_size(wal), 0u);
    archive.clear();
    // Measured before the restore, which purges first and so may write to the log again.
    EXPECT_EQ(fs::file_size(wal), 0u);
    EXPECT_TRUE(archive.restore(7).traces().empty());
}
