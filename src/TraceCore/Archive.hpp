#pragma once
// The trace history that survives restarts: one SQLite file with a row of span JSON per
// trace, bounded by capture age and by count. Synchronous; used from one thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "TraceCore/Span.hpp"
#include "TraceCore/Trace.hpp"

struct sqlite3;

namespace TraceCore {

class Archive {
public:
    static constexpr int busyMilliseconds = 500;

    // Every database failure; what() is the text shown to the user.
    class Failure : public std::runtime_error {
    public:
        enum class Case { database };

        explicit Failure(std::string message);
        Case reason() const noexcept { return Case::database; }
        // SQLite's own message at the moment of the failure.
        const std::string& message() const noexcept { return message_; }

    private:
        std::string message_;
    };

    using Clock = std::chrono::system_clock;

    // Opens (creating when missing) the database at the path and prepares its table.
    explicit Archive(const std::filesystem::path& url);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Writes the spans of one trace under the first span's trace id, replacing its row.
    // Nothing happens for no spans.
    void store(const std::vector<Span>& spans, Clock::time_point at);
    void store(const std::vector<SpanRef>& spans, Clock::time_point at);
    // A row of already encoded span JSON.
    void store(std::string_view trace, std::string_view json, Clock::time_point at);
    // Purges, then adds every readable row to a new history, oldest capture first.
    History restore(int days);
    // Purges, then hands every non-empty row's bytes over, oldest capture first; the bytes
    // live until the next row. A failed step ends the reading without an error.
    void rows(int days, const std::function<void(std::string_view)>& each);
    // Deletes rows captured more than `days` ago and all but the latest 500.
    void purge(int days);
    // The same, as of the given moment.
    void purge(int days, Clock::time_point now);
    void remove(const std::vector<std::string>& ids);
    void clear();

    // Several operations as one: all of them are kept, or none. Rolled back unless
    // committed.
    class Transaction {
    public:
        explicit Transaction(Archive& archive);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        Archive& archive_;
        bool open_ = true;
    };

    // The purge statement for a cut-off time (seconds since 1970); the cut-off is written
    // the same way in every locale.
    static std::string purgeStatement(double cutoff);

private:
    struct Close {
        void operator()(sqlite3* db) const noexcept;
    };

    void execute(const char* sql);
    [[noreturn]] void fail() const;

    std::unique_ptr<sqlite3, Close> db;
};

}  // namespace TraceCore
