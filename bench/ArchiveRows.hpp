#pragma once
// A trace archive filled by writing its rows straight into the table, as the archive holds
// them: one trace a second up to now, oldest first, in one transaction, checkpointed.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TraceCore/Archive.hpp"
#include "TraceCore/Json.hpp"
#include "TraceCore/Span.hpp"

namespace Bench {

// `make(i)` gives the spans of trace i (0 is the oldest); `seen`, when given, gets each
// trace's JSON as stored.
inline void fillArchive(const std::filesystem::path& file, int count,
                        const std::function<std::vector<TraceCore::Span>(int)>& make,
                        const std::function<void(const std::string&)>& seen = {}) {
    { TraceCore::Archive schema(file); }
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_exec(db, "DELETE FROM traces; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO traces VALUES(?,?,?)", -1, &insert, nullptr);
    const double now =
        std::chrono::duration<double>(TraceCore::Archive::Clock::now().time_since_epoch()).count();
    for (int i = 0; i < count; ++i) {
        const std::vector<TraceCore::Span> spans = make(i);
        const std::string json = TraceCore::Json::encodeSpans(spans);
        sqlite3_bind_text(insert, 1, spans.front().trace.data(), static_cast<int>(spans.front().trace.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 2, now - count + i);
        sqlite3_bind_blob(insert, 3, json.data(), static_cast<int>(json.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(insert);
        if (seen) seen(json);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

}  // namespace Bench
