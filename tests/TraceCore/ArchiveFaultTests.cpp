/*
 * Drives an archive into ways its database can fail, then checks the text of the failure or what
 * the file still holds afterwards. Bad paths and missing permissions are met on opening or
 * storing, locks are held by a second connection in the same process, and crashes are played by a
 * forked child that gets SIGKILL. A child opens its own connection after the fork, because an
 * SQLite connection must not be carried across one. Pipes tell the parent how far the child has
 * got, so the kill follows a known step and not a guessed delay.
 */
#include "TraceCore/Archive.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "ArchiveSupport.hpp"
#include "TraceCore/Json.hpp"

using namespace ArchiveSupport;

// what() puts a fixed prefix before SQLite's text, while message() is that text alone; the last
// block checks the second form together with the reason.
TEST(Archive, FailuresCarrySqlitesMessage) {
    TempFolder folder;
    EXPECT_EQ(failureOf([&] { Archive archive(folder.path() / "missing" / "Traces.sqlite"); }),
              "Trace history unavailable. unable to open database file");

    const fs::path notDatabase = folder.path() / "notes.sqlite";
    // The temporary stream closes at the end of this statement, so all 4096 bytes are written
    // before the archive opens the file. They do not start with SQLite's header, which is what
    // makes the file "not a database".
    std::ofstream(notDatabase) << std::string(4096, 'x');
    EXPECT_EQ(failureOf([&] { Archive archive(notDatabase); }),
              "Trace history unavailable. file is not a database");

    EXPECT_EQ(failureOf([&] { Archive archive(folder.path()); }),
              "Trace history unavailable. unable to open database file");

    try {
        Archive archive(notDatabase);
        FAIL();
    } catch (const Archive::Failure& failure) {
        EXPECT_EQ(failure.reason(), Archive::Failure::Case::database);
        EXPECT_EQ(failure.message(), "file is not a database");
    }
}

TEST(Archive, ReadOnlyFolderFailsOnOpening) {
    TempFolder folder;
    // mkdtemp gives rights to the owner alone. The child may run under another user id, so others
    // need read and search rights here to get as far as `locked`.
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    const fs::path locked = folder.path() / "locked";
    fs::create_directory(locked);
    // Nobody may write here, so SQLite cannot create the missing database file.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string answer =
        unprivileged([&] { return failureOf([&] { Archive archive(locked / "Traces.sqlite"); }); });
    EXPECT_EQ(answer, "Trace history unavailable. unable to open database file");
}

TEST(Archive, ReadOnlyDatabaseFailsOnWriting) {
    TempFolder folder;
    fs::permissions(folder.path(), fs::perms::all);
    { Archive archive(folder.file()); archive.store(traceSpans(1), now); }
    // Rights are taken away only after the archive above has stored its trace and closed, so the
    // child meets a complete database that it can read but not change.
    fs::permissions(folder.file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string answer = unprivileged([&]() -> std::string {
        // Opening and storing share one try, so the answer is the message of whichever fails;
        // "stored" would mean that the write went through.
        try {
            Archive archive(folder.file());
            archive.store(traceSpans(2), now);
            return "stored";
        } catch (const Archive::Failure& failure) {
            return failure.what();
        }
    });
    EXPECT_EQ(answer, "Trace history unavailable. attempt to write a readonly database");
}

TEST(Archive, WriteLockHeldElsewhereWaitsThenFails) {
    TempFolder folder;
    Archive archive(folder.file());
    archive.store(traceSpans(1), now);

    Raw other(folder.file());
    // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first write.
    other.exec("BEGIN IMMEDIATE");
    other.exec("DELETE FROM traces");

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf([&] { archive.store(traceSpans(2), now); }), "Trace history unavailable. database is locked");
    // The failure comes only after the busy timeout has been waited out.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 450ms);
    EXPECT_EQ(failureOf([&] { archive.purge(7); }), "Trace history unavailable. database is locked");
    EXPECT_EQ(failureOf([&] { archive.remove({traceId(1)}); }), "Trace history unavailable. database is locked");
    EXPECT_EQ(failureOf([&] { archive.clear(); }), "Trace history unavailable. database is locked");
    // Opening only reads, and readers see the last commit.
    EXPECT_EQ(failureOf([&] { Archive second(folder.file()); }), "");

    // Rolling back also undoes the DELETE, so trace 1 is still there and the new trace 2 makes
    // two.
    other.exec("ROLLBACK");
    archive.store(traceSpans(2), now);
    EXPECT_EQ(restoredIds(archive.restore(7)).size(), 2u);
}

TEST(Archive, WriteLockReleasedWithinTheTimeoutLetsTheStatementThrough) {
    TempFolder folder;
    Archive archive(folder.file());
    Raw other(folder.file());
    other.exec("BEGIN IMMEDIATE");
    other.insert(traceId(1), seconds(now), Json::encodeSpans(traceSpans(1)));
    std::thread release([&] {
        // 100 ms lies well below the 450 ms that a blocked store is known to wait, so the lock
        // goes while the store is still trying.
        std::this_thread::sleep_for(100ms);
        other.exec("COMMIT");
    });
    // The macro catches a failure here. An exception leaving the test while `release` is still
    // joinable would end the program through std::terminate.
    EXPECT_NO_THROW(archive.store(traceSpans(2), now));
    release.join();
    EXPECT_EQ(restoredIds(archive.restore(7)).size(), 2u);
}

namespace {

// Forks a writer that runs `write(archive, i)` for i = 0, 1, ... and reports each
// finished call on a pipe; kills it with SIGKILL once `reports` calls have finished.
// Returns how many calls had finished by then.
int killWriterAfter(const fs::path& file, int reports, const std::function<void(Archive&, int)>& write) {
    int pipe_[2];
    if (pipe(pipe_) != 0) throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_[0]);
        try {
            Archive archive(file);
            for (int i = 0;; ++i) {
                write(archive, i);
                // The `::` is needed because the parameter `write` hides the system call.
                if (::write(pipe_[1], &i, sizeof i) != sizeof i) _exit(2);
            }
        } catch (...) {
            _exit(1);
        }
    }
    // With the parent's copy of the write end closed, a child that dies early makes read() return
    // 0 instead of blocking forever.
    close(pipe_[1]);
    int last = -1;
    // Numbers start at 0, so last + 1 is the count: for 40 reports the loop ends after reading 39.
    // The child may already be further on, which makes the result a lower bound.
    for (int n; last + 1 < reports && read(pipe_[0], &n, sizeof n) == sizeof n;) last = n;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipe_[0]);
    // A child that ended by itself, with 1 after an exception or 2 after a failed report, is told
    // apart from one that was killed.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    return last + 1;
}

}  // namespace

TEST(Archive, WriterKilledMidWriteLeavesEveryCommittedTrace) {
    TempFolder folder;
    // The capture road: store and purge after every batch, big enough rows that the kill
    // lands inside a write.
    const int finished = killWriterAfter(folder.file(), 40, [](Archive& archive, int i) {
        // 400 queries and the root make the 401 steps checked below. Numbers stay under 300, so
        // the table never reaches the 500 traces at which purging would start to drop recent ones.
        archive.store(traceSpans(i % 300, 400), Archive::Clock::now());
        archive.purge(7);
    });
    ASSERT_EQ(finished, 40);

    Archive archive(folder.file());
    const History history = archive.restore(7);
    EXPECT_GE(history.traces().size(), 40u);
    for (const auto& trace : history.traces()) EXPECT_EQ(trace.steps().size(), 401u) << trace.id();
    // The file must also take new writes after the crash; 999 is a number the writer cannot have
    // used.
    archive.store(traceSpans(999), now);
    EXPECT_TRUE(archive.restore(7).contains(traceId(999)));
}

TEST(Archive, UncommittedTransactionOfAKilledProcessIsNotRestored) {
    TempFolder folder;
    {
        // The inner scope closes this connection before the fork.
        Archive archive(folder.file());
        for (int i = 0; i < 3; ++i) archive.store(traceSpans(i), now);
    }
    int pipe_[2];
    ASSERT_EQ(pipe(pipe_), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_[0]);
        try {
            Raw raw(folder.file());
            // A tiny page cache makes the open transaction spill pages into the log.
            raw.exec("PRAGMA cache_size=1");
            raw.exec("BEGIN");
            for (int i = 100; i < 200; ++i) raw.insert(traceId(i), seconds(now), Json::encodeSpans(traceSpans(i, 50)));
            raw.exec("DELETE FROM traces WHERE id='" + traceId(0) + "'");
        } catch (...) {
            _exit(1);
        }
        const char ready = 1;
        // Sent only after the inserts and the delete have run, so the parent kills the child with
        // the transaction open; pause() keeps it open until then.
        if (write(pipe_[1], &ready, 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    close(pipe_[1]);
    char ready = 0;
    ASSERT_EQ(read(pipe_[0], &ready, 1), 1);
    close(pipe_[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);

    Archive archive(folder.file());
    // Traces 0, 1 and 2 remain: neither the hundred inserts nor the deletion of trace 0 was
    // committed.
    EXPECT_EQ(restoredIds(archive.restore(7)).size(), 3u);
}
