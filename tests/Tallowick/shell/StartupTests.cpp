/*
 * Runs a Session against real files and checks what a launch starts, what the archive gives back
 * after a relaunch, and how the poll takes trace files out of project drop folders. Settings go
 * through store() into the same file that launch() builds its session on, so anything that must
 * count at launch is stored before it. A test then writes trace files into a drop folder, calls
 * tick() for one poll, and reads the outcome from the live history and from the "packets." record
 * in the settings. The archive lies in the user's data location and not in a temporary folder,
 * which is why the fixture calls forgetArchive() before a test starts.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <sys/stat.h>
#include <sys/time.h>

#include "SessionSupport.hpp"
#include "shell/Updates.hpp"

using namespace testing_support;
using namespace std::chrono_literals;
using TraceCore::Span;

namespace {

// Both names have the accepted form of sixteen lowercase hex digits and .json. fileA sorts before
// fileB, and comparisons with the sorted result of record() rely on that.
const QString fileA = "0123456789abcdef.json";
const QString fileB = "fedcba9876543210.json";

QString applicationFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Tallowick";
}

// The session is declared last so that it is destroyed first, while the temporary folders it works
// in still exist.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { forgetArchive(); }

    QTemporaryDir folder;  // the settings
    QTemporaryDir work;    // projects and everything else on disk
    std::unique_ptr<Session> session;

    // Opens the settings file afresh on each call, so a test can both seed it before a launch and
    // read what the session has written since.
    Defaults store() const { return Defaults(settingsFile(folder)); }

    void launch(const QStringList& arguments = {"tallowick"}) {
        session = makeSession(folder);
        session->start(arguments);
        session->settle();
    }
    // One poll, with everything it handed to other threads done and applied.
    void tick() {
        session->tick();
        session->settle();
    }
    // Ends the old session before the new one is built. Calling launch() alone would construct the
    // second session while the first still held the archive and the settings.
    void relaunch(const QStringList& arguments = {"tallowick"}) {
        session.reset();
        launch(arguments);
    }

    // A registered project folder with an empty drop folder.
    QString project(const QString& name) {
        // Only the folders are made here. The poll looks at them once the returned path is in the
        // "projects" setting or has been passed to setProjects().
        const QString root = work.filePath(name);
        QDir().mkpath(root + "/storage/framework/tallowick");
        return root;
    }
    static QString drop(const QString& project, const QString& file) {
        return project + "/storage/framework/tallowick/" + file;
    }
    static void write(const QString& path, const std::string& bytes) {
        QFile file(path);
        // A failed ASSERT returns from this helper only, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well. The file is closed when the function
        // returns, and a following tick() sees all its bytes.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
    }
    // Sets a file's modification time, in seconds from now.
    static void age(const QString& path, double seconds) {
        // The seconds are subtracted, so 600 means ten minutes ago and -4 means four seconds ahead
        // of now.
        const auto when = std::chrono::system_clock::now() - std::chrono::duration<double>(seconds);
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
        // utimes takes the access time first and the modification time second; both get the same
        // moment, split into whole seconds and the rest. 2500000 microseconds would become 2 and
        // 500000.
        const timeval times[2] = {{micros / 1000000, micros % 1000000}, {micros / 1000000, micros % 1000000}};
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
    }
    // No value means that no record was ever written for the project, while an empty list means
    // that one was written and its files have since gone. Sorting makes comparisons independent of
    // the stored order.
    std::optional<QStringList> record(const QString& project) const {
        std::optional<QStringList> names = store().strings("packets." + project);
        if (names) names->sort();
        return names;
    }
    std::vector<std::string> liveIds() const { return ids(session->live().traces()); }
};

}  // namespace

// ---- start-up -------------------------------------------------------------------------

TEST_F(StartupTest, StartsTheArchiveTheReceiverTheUpdatesAndThePoll) {
    launch();
    EXPECT_TRUE(session->archiving());
    EXPECT_FALSE(session->error());
    EXPECT_FALSE(session->problem());
    EXPECT_TRUE(QFile::exists(applicationFolder() + "/Traces.sqlite"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(applicationFolder()).constData(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: the owner may do everything,
    // group and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(session->isLive());

    QTimer* poll = session->poll();
    ASSERT_NE(poll, nullptr);
    EXPECT_TRUE(poll->isActive());
    // Timer intervals are in milliseconds: the poll comes once a second, and the update check
    // below every 21600 seconds, which is six hours.
    EXPECT_EQ(poll->interval(), 1000);
    QTimer* updates = Updates::shared().timer();
    ASSERT_NE(updates, nullptr);
    EXPECT_EQ(updates->interval(), 21600 * 1000);

    // Nothing starts twice: not the poll of this session, not the update schedule of a
    // second one.
    session->start({"tallowick"});
    EXPECT_EQ(session->poll(), poll);
    // Counting the child timers also catches a second one that poll() would not return.
    EXPECT_EQ(session->findChildren<QTimer*>().size(), 1);
    // The second session has its own settings file and port, so the update schedule is what the
    // two share.
    Session other(Defaults(work.filePath("other.conf")), nullptr, freePort());
    other.start({"tallowick"});
    EXPECT_EQ(Updates::shared().timer(), updates);
    EXPECT_EQ(Updates::shared().findChildren<QTimer*>().size(), 1);
}

TEST_F(StartupTest, ThePollTimerRunsTheScan) {
    const QString shop = project("shop");
    store().setStrings("projects", {shop});
    launch();
    // There is no tick() here. Waiting runs the event loop, so the trace can arrive only if the
    // timer itself starts the scan; ten seconds leave room for several polls.
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, fileA), json(trace(traceId(1), 1))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session->live().traces().empty(); }, 10000));
}

TEST_F(StartupTest, SampleTracesOnRequest) {
    launch({"tallowick", "--sample"});
    EXPECT_TRUE(session->examples());
    EXPECT_FALSE(session->isLive());
    EXPECT_FALSE(session->error());
    // A longer word that merely begins with the option is not taken for it, so this launch is an
    // ordinary live one.
    relaunch({"tallowick", "--samples"});
    EXPECT_TRUE(session->isLive());
}

TEST_F(StartupTest, ARelaunchRestoresTheArchive) {
    const QString shop = project("shop");
    store().setStrings("projects", {shop});
    launch();
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, fileA), json(trace(traceId(1), 2))));
    tick();
    ASSERT_EQ(liveIds(), std::vector{traceId(1)});
    // The file is still in the drop folder but already on record, so the trace has to come back
    // from the archive and not from a second reading.
    relaunch();
    EXPECT_EQ(liveIds(), std::vector{traceId(1)});
}

TEST_F(StartupTest, RetentionZeroAtLaunchClearsTheArchiveAndKeepsMemory) {
    const QString shop = project("shop");
    store().setStrings("projects", {shop});
    launch();
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, fileA), json(trace(traceId(1), 2))));
    tick();
    ASSERT_EQ(liveIds().size(), 1u);

    // The setting changes while no session exists, which leaves it to the next launch to act on
    // it.
    session.reset();
    store().setInteger("days", 0);
    launch();
    EXPECT_TRUE(session->archiving());
    EXPECT_TRUE(session->live().traces().empty());
    // Memory only: nothing is read back, and the hourly pass never comes.
    session->setLive(historyOf({trace(traceId(2), 1)}));
    session->setWallClock([] { return std::chrono::system_clock::now() + 48h; });
    tick();
    EXPECT_EQ(liveIds(), std::vector{traceId(2)});

    session.reset();
    // With retention on again, whatever was still in the archive would be loaded by this launch.
    store().setInteger("days", 7);
    launch();
    EXPECT_TRUE(session->live().traces().empty());  // the archive was cleared
}

TEST_F(StartupTest, TheHourlyPassReloadsTheArchive) {
    const QString shop = project("shop");
    store().setStrings("projects", {shop});
    launch();
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, fileA), json(trace(traceId(1), 2))));
    tick();
    // The clock is shared with the lambda because the session keeps that lambda until after the
    // test body has ended, when a reference to a local would dangle. Moving the value moves the
    // session's time.
    const auto later = std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::now());
    session->setWallClock([later] { return *later; });

    // Trace 9 exists in memory only, so its disappearance is the sign that the archive was
    // reloaded.
    const auto unarchived = historyOf({trace(traceId(9), 1)});
    session->setLive(unarchived);
    *later += 3590s;
    // 3590 seconds after the clock was taken. The ten seconds to spare cover the real time that
    // passed since launch.
    tick();
    EXPECT_EQ(liveIds(), std::vector{traceId(9)});  // not yet an hour

    *later += 20s;
    // Now 3610 seconds have gone by and the pass is due.
    tick();
    EXPECT_EQ(liveIds(), std::vector{traceId(1)});  // replaced by what the archive keeps

    session->setLive(unarchived);
    *later += 1s;
    tick();
    EXPECT_EQ(liveIds(), std::vector{traceId(9)});  // the next pass is an hour after this one
    *later += 3601s;
    // Together with the one second before, 3602 seconds have passed since the last pass.
    tick();
    EXPECT_EQ(liveIds(), std::vector{traceId(1)});
}

TEST_F(StartupTest, AReceiverThatCannotStartLeavesTheDropFolders) {
    const QString shop = project("shop");
    store().setStrings("projects", {shop});
    const quint16 port = freePort();
    // The port is taken before the session starts, so its receiver cannot bind it.
    PortHolder holder(port);
    ASSERT_TRUE(holder.bound());
    session = std::make_unique<Session>(Defaults(settingsFile(folder)), nullptr, port);
    session->start({"tallowick"});
    ASSERT_TRUE(session->problem());
    EXPECT_FALSE(session->problem()->isEmpty());
    ASSERT_NE(session->poll(), nullptr);
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, fileA), json(trace(traceId(1), 1))));
    tick();
    EXPECT_EQ(liveIds(), std::vector{traceId(1)});

    holder.release();
    // The receiver can be started again in the same session once the port is free, and success
    // clears the problem.
    session->listen();
    EXPECT_FALSE(session->problem());
}

TEST_F(StartupTest, AnApplicationFolderThatCannotBeMadeIsAnError) {
    // A file where the folder should be.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // The parent must exist, or the plain file that blocks the application folder could not be
    // written.
    QDir().mkpath(base);
    ASSERT_NO_FATAL_FAILURE(write(applicationFolder(), "not a folder"));
    launch();
    EXPECT_TRUE(session->error());
    EXPECT_FALSE(session->archiving());
    // Trouble with the storage folder is reported by error() and trouble with the receiver by
    // problem(); one does not set the other.
    EXPECT_FALSE(session->problem());
    EXPECT_NE(session->poll(), nullptr);
    // This file is outside the temporary folders, so nothing else here removes it, and it would
    // block the application folder for the tests that follow.
    QFile::remove(applicationFolder());
}

// ---- the drop folders -----------------------------------------------------------------

class DropFolderTest : public StartupTest {
protected:
    QString shop;
    std::shared_ptr<std::atomic<int>> lookups = std::make_shared<std::atomic<int>>(0);

    void SetUp() override {
        StartupTest::SetUp();
        shop = project("shop");
        store().setInteger("days", 0);  // memory only: what is live was read in this run
        store().setStrings("projects", {shop});
        launch();
        // Comes after launch() because the counter is installed on the session itself; relaunch()
        // builds a session without it.
        countLookups();
    }
    void countLookups() {
        auto counter = lookups;
        // The lambda holds its own share of the counter, since the members of this class are
        // destroyed before the session in the base class. Returning no revision keeps the lookups
        // away from any real repository.
        session->setRevisionReader([counter](const std::string&) {
            ++*counter;
            return std::optional<TraceCore::Revision>();
        });
    }
    // Waits for the lookup threads first and then delivers the events they may have posted to this
    // thread.
    void settle() {
        session->lookups().waitForDone();
        QCoreApplication::processEvents();
    }
};

TEST_F(DropFolderTest, AFileIsReadOnceAndRecorded) {
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, fileA), json(trace(traceId(1), 2))));
    tick();
    EXPECT_EQ(liveIds(), std::vector{traceId(1)});
    ASSERT_EQ(session->live().traces().front().steps().size(), 3u);
    EXPECT_EQ(session->live().traces().front().root().extra().localProject,
              TraceCore::ProjectGroup::key(shop.toStdString()));
    EXPECT_EQ(record(shop), QStringList{fileA});

    // Rewritten under the same name: already seen, not read again.
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, fileA), json(trace(traceId(2), 1))));
    tick();
    EXPECT_EQ(liveIds(), std::vector{traceId(1)});

    // Gone for a poll, then back: read again.
    QFile::remove(drop(shop, fileA));
    // This poll has to see that the name is missing, for that is what takes it off the record. A
    // file replaced between two polls keeps its entry and is not read.
    tick();
    EXPECT_EQ(record(shop), QStringList{});
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, fileA), json(trace(traceId(3), 1))));
    tick();
    EXPECT_EQ(liveIds().size(), 2u);
    EXPECT_EQ(record(shop), QStringList{fileA});
}

TEST_F(DropFolderTest, OnlyLowercaseTraceNamesCount) {
    // Each name breaks the form in one way: uppercase digits, fifteen digits, seventeen digits, an
    // uppercase extension, a further extension, a leading letter, and a g that is no hex digit.
    const std::vector<QString> ignored = {"0123456789ABCDEF.json", "0123456789abcde.json", "0123456789abcdef0.json",
                                          "0123456789abcdef.JSON", "0123456789abcdef.json.tmp",
                                          "x0123456789abcdef.json", "0123456789abcdeg.json"};
    // Separate ids from 10 upwards make a file that was read by mistake show up as a trace of its
    // own.
    unsigned long long n = 10;
    for (const QString& name : ignored) ASSERT_NO_FATAL_FAILURE(write(drop(shop, name), json(trace(traceId(n++), 1))));
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, fileA), json(trace(traceId(1), 1))));
    tick();
    EXPECT_EQ(liveIds(), std::vector{traceId(1)});
    EXPECT_EQ(record(shop), QStringList{fileA});
}

TEST_F(DropFolderTest, FilesThatAreNotReadAreStillRecordedForGood) {
    const std::string small = json(trace(traceId(1), 1));
    std::string limit = small;
    // Trailing spaces are still valid JSON, so the size alone differs: 4194304 bytes is 4 MiB and
    // is read, one byte more is not.
    limit.resize(4194304, ' ');
    std::string over = json(trace(traceId(2), 1));
    over.resize(4194305, ' ');
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, "0000000000000001.json"), limit));
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, "0000000000000002.json"), over));
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, "0000000000000003.json"), "{\"not\": \"an array\"}"));
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, "0000000000000004.json"), ""));
    QDir().mkpath(drop(shop, "0000000000000005.json"));  // a folder with a trace name
    // The target holds a valid trace, so being a link is the one thing that keeps it out.
    ASSERT_NO_FATAL_FAILURE(write(work.filePath("elsewhere.json"), json(trace(traceId(6), 1))));
    ASSERT_TRUE(QFile::link(work.filePath("elsewhere.json"), drop(shop, "0000000000000006.json")));
    const std::string whole = json(trace(traceId(7), 3));
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, "0000000000000007.json"), whole.substr(0, whole.size() / 2)));  // caught half-written

    tick();
    EXPECT_EQ(liveIds(), std::vector{traceId(1)});  // exactly at the limit is fine
    // All seven names are recorded, the folder and the link among them.
    EXPECT_EQ(record(shop)->size(), 7u);

    // Finished later, fixed or made smaller: none of them is read while it stays.
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, "0000000000000007.json"), whole));
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, "0000000000000002.json"), json(trace(traceId(2), 1))));
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, "0000000000000003.json"), json(trace(traceId(3), 1))));
    tick();
    tick();
    EXPECT_EQ(liveIds(), std::vector{traceId(1)});
    EXPECT_EQ(record(shop)->size(), 7u);
}

TEST_F(DropFolderTest, ProjectsReachedThroughALinkAreSkipped) {
    const QString real = project("real");
    ASSERT_TRUE(QFile::link(real, work.filePath("linked")));
    const QString inner = project("inner");
    QDir().mkpath(inner + "/storage/framework");
    // The real folder has to go first, because a link cannot be made where something already
    // exists.
    QDir(inner + "/storage/framework/tallowick").removeRecursively();
    ASSERT_TRUE(QFile::link(real + "/storage/framework/tallowick", inner + "/storage/framework/tallowick"));
    session->setProjects({work.filePath("linked"), inner, shop});
    // "real" itself is not registered, so trace 1 could become live only by following the link to
    // the project or the link to its drop folder.
    ASSERT_NO_FATAL_FAILURE(write(drop(real, fileA), json(trace(traceId(1), 1))));
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, fileB), json(trace(traceId(2), 1))));
    tick();
    EXPECT_EQ(liveIds(), std::vector{traceId(2)});
    EXPECT_FALSE(record(work.filePath("linked")));
    EXPECT_FALSE(record(inner));
    EXPECT_EQ(record(shop), QStringList{fileB});
}

TEST_F(DropFolderTest, AMissingDropFolderIsSkippedWithoutARecord) {
    const QString bare = work.filePath("bare");
    // Made without project(), so the project exists but has no drop folder.
    QDir().mkpath(bare);
    session->setProjects({bare, shop});
    tick();
    EXPECT_FALSE(record(bare));
    EXPECT_FALSE(record(shop));  // nothing present, nothing changed: nothing written
}

TEST_F(DropFolderTest, TheSameFilesAtTheNextLaunchAreNotReadAgain) {
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, fileA), json(trace(traceId(1), 1))));
    tick();
    ASSERT_EQ(liveIds().size(), 1u);
    relaunch();
    // The second file shows that the new session does poll; with memory only, the first trace
    // would be live again only if its file had been reread.
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, fileB), json(trace(traceId(2), 1))));
    tick();
    EXPECT_EQ(liveIds(), std::vector{traceId(2)});
    EXPECT_EQ(record(shop), (QStringList{fileA, fileB}));
}

TEST_F(DropFolderTest, FilesLeftWhileNotRunningAreReadAsNotRecent) {
    // Age decides whether a revision is looked up, not whether the trace is taken: all four become
    // live. Files 2 seconds old and 4 seconds ahead cause a lookup, those 600 seconds old and 6
    // seconds ahead do not.
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, fileA), json(trace(traceId(1), 1))));
    ASSERT_NO_FATAL_FAILURE(age(drop(shop, fileA), 600));
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, fileB), json(trace(traceId(2), 1))));
    ASSERT_NO_FATAL_FAILURE(age(drop(shop, fileB), 2));
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, "1111111111111111.json"), json(trace(traceId(3), 1))));
    ASSERT_NO_FATAL_FAILURE(age(drop(shop, "1111111111111111.json"), -4));  // a little in the future counts as recent
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, "2222222222222222.json"), json(trace(traceId(4), 1))));
    ASSERT_NO_FATAL_FAILURE(age(drop(shop, "2222222222222222.json"), -6));
    tick();
    settle();
    EXPECT_EQ(liveIds().size(), 4u);
    EXPECT_EQ(*lookups, 2);  // one request span in each of the two recent files
}

TEST_F(DropFolderTest, TheReportedProjectRemembersItsFolder) {
    auto spans = trace(traceId(1), 1);
    spans[0].editExtra().project = "shop";
    spans[0].app = "api";
    session->setPaused(true);  // recorded whether or not the batch is taken
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, fileA), json(spans)));
    auto unnamed = trace(traceId(2), 1);
    unnamed[1].editExtra().project = "other";  // only the first span counts
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, fileB), json(unnamed)));
    tick();
    EXPECT_TRUE(session->live().traces().empty());
    // The key joins the first span's project and app, so "shop" and "api" give source.shopapi, and
    // the value is the folder the file was found in.
    EXPECT_EQ(store().string("source.shopapi"), shop);
    EXPECT_FALSE(store().contains("source.othershop"));
}

TEST_F(DropFolderTest, TwoProjectsWithTheSameFileName) {
    const QString blog = project("blog");
    // The record is kept under the project's path, so equal file names neither hide each other nor
    // vanish together.
    session->setProjects({shop, blog});
    ASSERT_NO_FATAL_FAILURE(write(drop(shop, fileA), json(trace(traceId(1), 1))));
    ASSERT_NO_FATAL_FAILURE(write(drop(blog, fileA), json(trace(traceId(2), 1))));
    tick();
    EXPECT_EQ(liveIds().size(), 2u);
    EXPECT_EQ(record(shop), QStringList{fileA});
    EXPECT_EQ(record(blog), QStringList{fileA});
    QFile::remove(drop(blog, fileA));
    tick();
    EXPECT_EQ(record(shop), QStringList{fileA});
    EXPECT_EQ(record(blog), QStringList{});
}
