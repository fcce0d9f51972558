#pragma once
// The trace archive behind the live history: one connection, opened, used and closed on
// one thread of its own, which takes the session's archive work in the order it was asked
// for. The main thread never waits for SQLite; answers come back as queued invocations.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TraceCore/Archive.hpp"
#include "TraceCore/Span.hpp"
#include "TraceCore/Trace.hpp"
#include "shell/SerialQueue.hpp"

class ArchiveWriter {
public:
    using Clock = TraceCore::Archive::Clock;

    // One trace at its latest version, with the moment of its latest change.
    struct Row {
        std::vector<TraceCore::SpanRef> spans;
        Clock::time_point at;
    };
    // Every trace changed since the last flush, once; then one purge when a batch was
    // captured in that time (a Git write-back alone purges nothing).
    struct Flush {
        std::vector<Row> rows;
        std::optional<int> purgeDays;
        Clock::time_point purgeAt;
    };

    // A task gets the connection slot: empty before an opening and after a failure.
    using Task = std::function<void(std::unique_ptr<TraceCore::Archive>& archive)>;

    ArchiveWriter() = default;
    // Finishes every task asked for, then closes the connection on its own thread.
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    void post(Task task);
    // Blocks until every task posted so far has run (quitting, tests).
    void drain() { queue_.drain(); }

    // One flush as one transaction: a kill loses it whole or keeps it whole. Throws what
    // the archive throws; nothing of the flush is kept then.
    static void write(TraceCore::Archive& archive, const Flush& flush);
    // The archive's restore, with the rows decoded and built on several threads and added
    // in the order they were read.
    static TraceCore::History restore(TraceCore::Archive& archive, int days);
    // Gives the pages a restore left wholly free back to the system: the rows and the
    // decoded batches went through every pool thread's own heap, in between the spans that
    // stay. Takes tens of milliseconds on a full history, so it runs after the restored
    // history is handed over.
    static void returnFreedMemory();

private:
    // Touched only by tasks, on the queue's thread.
    std::unique_ptr<TraceCore::Archive> archive_;
    SerialQueue queue_;  // last: it ends first, while the slot still exists
};
