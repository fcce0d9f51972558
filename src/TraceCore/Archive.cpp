/*
 * Stores traces in a single SQLite table, keyed by trace id, with the capture time in seconds
 * since 1970 and the spans as JSON. The span overloads of store() encode and then share the
 * overload that writes the row; restore() decodes what rows() hands it, and rows() purges before
 * it reads. Failures that are reported go through fail(), which takes the connection's latest
 * message and so must run before another call on that connection replaces it.
 */
#include "TraceCore/Archive.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>

#include "TraceCore/Json.hpp"

namespace TraceCore {

namespace {

// Ends a statement on every way out of a scope, a throw included. sqlite3_close() refuses to close
// a connection that still has unfinished statements.
struct Finalize {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// REPLACE works through the primary key on id: storing a trace again drops its old row, so its
// capture time is renewed as well.
constexpr char insertRow[] = "INSERT OR REPLACE INTO traces VALUES(?,?,?)";
constexpr char selectRows[] = "SELECT data FROM traces ORDER BY received ASC";

double secondsSince1970(Archive::Clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

}  // namespace

// The base class is built first and copies the text; only then is `message` moved into message_,
// which keeps it without the prefix.
Archive::Failure::Failure(std::string message)
    : std::runtime_error("Trace history unavailable. " + message), message_(std::move(message)) {}

void Archive::Close::operator()(sqlite3* handle) const noexcept { sqlite3_close(handle); }

Archive::Archive(const std::filesystem::path& url) {
    sqlite3* handle = nullptr;
    const int result = sqlite3_open(url.c_str(), &handle);
    // Owned at once, so that a handle returned with a failed open is closed as well.
    db.reset(handle);
    // When the constructor throws, ~Archive() does not run, but the finished db member still
    // closes the connection.
    if (result != SQLITE_OK) fail();

    // Set before the first statement, so that the set-up below also waits up to 500 ms for another
    // connection's lock instead of failing at once.
    sqlite3_busy_timeout(db.get(), busyMilliseconds);
    execute("PRAGMA journal_mode=WAL");
    // With the write-ahead log, a power cut may lose the latest commits but does not damage the
    // database. This setting belongs to the connection and is made on each open, whereas the
    // journal mode stays with the file.
    execute("PRAGMA synchronous=NORMAL");
    execute("CREATE TABLE IF NOT EXISTS traces (id TEXT PRIMARY KEY, received REAL, data BLOB)");
    execute("CREATE INDEX IF NOT EXISTS capture_date ON traces(received)");
}

Archive::~Archive() = default;

void Archive::fail() const {
    // sqlite3_errmsg copes with a missing handle ("out of memory").
    throw Failure(sqlite3_errmsg(db.get()));
}

void Archive::execute(const char* sql) {
    if (sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
}

void Archive::store(const std::vector<Span>& spans, Clock::time_point at) {
    if (spans.empty()) return;
    // Encoding comes first: when it throws, nothing has been written.
    const std::string json = Json::encodeSpans(spans);
    store(spans.front().trace.view(), json, at);
}

void Archive::store(const std::vector<SpanRef>& spans, Clock::time_point at) {
    if (spans.empty()) return;
    const std::string json = Json::encodeSpans(spans);
    store(spans.front()->trace.view(), json, at);
}

void Archive::store(std::string_view trace, std::string_view json, Clock::time_point at) {
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(db.get(), insertRow, -1, &raw, nullptr);
    Statement statement(raw);
    if (prepared != SQLITE_OK) fail();

    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite take its own copy, and the explicit
    // length means the view needs no terminating zero.
    sqlite3_bind_text(raw, 1, trace.data(), static_cast<int>(trace.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(raw, 2, secondsSince1970(at));
    sqlite3_bind_blob64(raw, 3, json.data(), json.size(), SQLITE_TRANSIENT);
    // The message is read while the statement is still alive; it is finalized on unwinding.
    if (sqlite3_step(raw) != SQLITE_DONE) fail();
}

std::string Archive::purgeStatement(double cutoff) {
    std::string sql = "DELETE FROM traces WHERE received < ";
    // Fixed notation in its shortest round-trip form: no exponent, no locale, and a
    // whole number still reads as a real.
    char number[400];
    // to_chars writes no terminating zero, so the length comes from the returned pointer. 400
    // characters are enough for any finite double: the largest has 309 digits.
    const auto written = std::to_chars(number, number + sizeof number, cutoff, std::chars_format::fixed);
    const std::string_view text(number, static_cast<std::size_t>(written.ptr - number));
    sql += text;
    // A cut-off of 1700000000 becomes "1700000000.0".
    if (text.find('.') == std::string_view::npos) sql += ".0";
    // LIMIT -1 means no limit and OFFSET 500 skips the latest 500, so of 502 rows the two oldest
    // are picked, whatever their age.
    sql += " OR id IN (SELECT id FROM traces ORDER BY received DESC LIMIT -1 OFFSET 500)";
    return sql;
}

void Archive::purge(int days) { purge(days, Clock::now()); }

void Archive::purge(int days, Clock::time_point at) {
    const double now = secondsSince1970(at);
    // For 7 days the cut-off is now - 604800. Negative days count as 0; otherwise the cut-off
    // would lie in the future.
    const double cutoff = now + static_cast<double>(std::max(days, 0)) * -86400.0;
    const std::string sql = purgeStatement(cutoff);
    execute(sql.c_str());
}

History Archive::restore(int days) {
    History history;
    // A row that does not decode is passed over and stays in the table.
    rows(days, [&history](std::string_view bytes) {
        if (auto spans = Json::decodeSpans(bytes)) history.add(std::move(*spans));
    });
    return history;
}

void Archive::rows(int days, const std::function<void(std::string_view)>& each) {
    purge(days);
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(db.get(), selectRows, -1, &raw, nullptr);
    Statement statement(raw);
    if (prepared != SQLITE_OK) fail();

    // Any step result but a row ends the reading: what was read so far is kept.
    while (sqlite3_step(raw) == SQLITE_ROW) {
        // A NULL value and a zero-length blob both come back as no pointer.
        const void* blob = sqlite3_column_blob(raw, 0);
        if (!blob) continue;
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(raw, 0));
        each(std::string_view(static_cast<const char*>(blob), size));
    }
}

void Archive::remove(const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    std::string sql = "DELETE FROM traces WHERE id IN (";
    // Three ids give "?,?,?". The ids are bound, never written into the SQL; more of them than
    // SQLite allows parameters makes the prepare fail and throw.
    for (std::size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";

    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr);
    Statement statement(raw);
    if (prepared != SQLITE_OK) fail();

    for (std::size_t i = 0; i < ids.size(); ++i)
        sqlite3_bind_text(raw, static_cast<int>(i + 1), ids[i].data(), static_cast<int>(ids[i].size()),
                          SQLITE_TRANSIENT);
    if (sqlite3_step(raw) != SQLITE_DONE) fail();
}

Archive::Transaction::Transaction(Archive& archive) : archive_(archive) { archive_.execute("BEGIN"); }

Archive::Transaction::~Transaction() {
    // The result is ignored, as a destructor must not throw.
    if (open_) sqlite3_exec(archive_.db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Archive::Transaction::commit() {
    archive_.execute("COMMIT");
    // Reached only when COMMIT succeeded; if it throws, open_ stays true and the destructor rolls
    // back.
    open_ = false;
}

void Archive::clear() {
    execute("DELETE FROM traces");
    // Moves the log into the database file and cuts it to zero length. SQLite refuses this inside
    // an open transaction, so clear() must not run within a Transaction.
    execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace TraceCore
