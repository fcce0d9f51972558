#pragma once
// Shared by the archive tests: temporary folders, spans of numbered traces, a plain second
// connection to the same file and a child process without root's file rights.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TraceCore/Archive.hpp"
#include "tests/TraceCore/SpanBuilders.hpp"

namespace ArchiveSupport {

using namespace TraceCore;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline const Archive::Clock::time_point now = Archive::Clock::now();

inline std::string traceId(int n) { return Testing::traceId(static_cast<std::uint64_t>(n)).str(); }
inline std::string spanId(int n) { return Testing::spanId(static_cast<std::uint64_t>(n)).str(); }

// A request with `queries` child queries; the root starts at `start` microseconds.
inline std::vector<Span> traceSpans(int n, int queries = 2, double start = 1.7e15) {
    const Id trace = Testing::traceId(static_cast<std::uint64_t>(n));
    std::vector<Span> spans{Testing::request(0)
                                .trace(trace)
                                .name("GET /orders/" + std::to_string(n))
                                .status(200)
                                .start(start)
                                .duration(5000)};
    for (int i = 1; i <= queries; ++i)
        spans.push_back(Testing::sql(static_cast<std::uint64_t>(i)).trace(trace).under(0).start(start + i).duration(1));
    return spans;
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "archive-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    fs::path file() const { return path_ / "Traces.sqlite"; }

private:
    fs::path path_;
};

// A second, plain connection to look at or tamper with the file behind the archive's back.
class Raw {
public:
    explicit Raw(const fs::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    }
    ~Raw() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    std::int64_t count(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
        std::int64_t value = -1;
        if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return value;
    }
    double real(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
        double value = -1;
        if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_double(statement, 0);
        sqlite3_finalize(statement);
        return value;
    }
    std::string text(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
        std::string value;
        if (sqlite3_step(statement) == SQLITE_ROW)
            if (auto* bytes = sqlite3_column_text(statement, 0)) value = reinterpret_cast<const char*>(bytes);
        sqlite3_finalize(statement);
        return value;
    }
    // Inserts a row whose data is a blob, a text, a NULL (nullopt) as given.
    void insert(const std::string& id, double received, std::optional<std::string> blob) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, "INSERT INTO traces VALUES(?,?,?)", -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(statement, 2, received);
        if (blob) sqlite3_bind_blob(statement, 3, blob->data(), static_cast<int>(blob->size()), SQLITE_TRANSIENT);
        const int result = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (result != SQLITE_DONE) throw std::runtime_error("insert");
    }

private:
    sqlite3* db_ = nullptr;
};

inline double seconds(Archive::Clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

inline std::vector<std::string> restoredIds(const History& history) {
    std::vector<std::string> ids;
    for (const auto& trace : history.traces()) ids.push_back(trace.id());
    return ids;
}

// Runs `body` in a child process without root's right to ignore file permissions, and
// returns what it wrote back.
inline std::string unprivileged(const std::function<std::string()>& body) {
    int pipe_[2];
    if (pipe(pipe_) != 0) throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        const std::string answer = body();
        if (write(pipe_[1], answer.data(), answer.size()) < 0) _exit(4);
        _exit(0);
    }
    close(pipe_[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    close(pipe_[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return answer;
}

inline std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const Archive::Failure& failure) {
        return failure.what();
    }
    return "";
}

}  // namespace ArchiveSupport
