/*
 * Feeds batches of spans to a session and checks what reaches the live history, the archive on
 * disk and the desktop's notification server. Revisions are looked up off the main thread and
 * applied by its event loop, so the tests call the fixture's settle() before they look for one.
 * Archive writes also run behind capture: a test calls restore() to start archiving and
 * session->settle() to wait for the writes. Failures are made by dropping the archive's table
 * through a second connection. The notification tests add a private bus, a recording server and a
 * clock that they move by hand.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/Tallowick/platform/PrivateBus.hpp"
#include "SessionSupport.hpp"
#include "TraceCore/Archive.hpp"
#include "TraceCore/Revision.hpp"

using namespace testing_support;
using TraceCore::Kind;
using TraceCore::ProjectGroup;
using TraceCore::Span;
using TraceCore::Uuid;

namespace {

// Forty hex digits, the length of a SHA-1 commit id. gitFolder writes it to the branch's ref and
// the tests expect it back.
const std::string commit = "0123456789abcdef0123456789abcdef01234567";

// A working copy as Git leaves it: HEAD naming a branch whose loose ref holds the commit.
QString gitFolder(const QTemporaryDir& base, const QString& name = "shop") {
    const std::filesystem::path root = std::filesystem::path(base.path().toStdString()) / name.toStdString();
    // An ofstream creates no folders, so the whole path has to exist before the two files are
    // written.
    std::filesystem::create_directories(root / ".git/refs/heads");
    std::ofstream(root / ".git/HEAD") << "ref: refs/heads/main\n";
    std::ofstream(root / ".git/refs/heads/main") << commit << "\n";
    return QString::fromStdString(root.string());
}

// Asks Qt for the data location on each call, so the path follows whatever location the test
// process has at that moment.
std::filesystem::path archiveFile() {
    return std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString()) /
           "Tallowick/Traces.sqlite";
}

// Breaks the archive under the session's feet: every later write fails.
void dropArchiveTable() {
    // A second connection to the session's file. Callers settle the session first, so no write is
    // pending when the table goes. A failed ASSERT leaves only this function, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(archiveFile().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE traces", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Gives each test a session with a settings folder of its own. Archiving is left to the tests that
// need it, which call restore().
class CaptureTest : public ::testing::Test {
protected:
    // Runs after the members are built, so the session already exists when the archive is removed.
    void SetUp() override { forgetArchive(); }

    // Declared before the session, which is made from it, and therefore destroyed after it.
    QTemporaryDir folder;
    std::unique_ptr<Session> session = makeSession(folder);

    // A separate Defaults on the session's settings file, for checking what was stored and not
    // just what the session holds.
    Defaults store() const { return Defaults(settingsFile(folder)); }
    // Every lookup finished and its result applied on the main thread.
    void settle() {
        // The order matters: a result is handed to the event loop by a lookup, so handling events
        // before the lookups end could miss it.
        session->lookups().waitForDone();
        QCoreApplication::processEvents();
    }
    // Counts the first live trace only, and gives 0 when there is none, so a refused batch reads
    // as 0.
    std::size_t spanCount() const {
        return session->live().traces().empty() ? 0 : session->live().traces()[0].steps().size();
    }
};

}  // namespace

TEST_F(CaptureTest, TakesOnlyWholeBatchesOfOneTrace) {
    auto mixed = trace(traceId(3), 2);
    mixed[1].trace = traceId(4);
    // trace(id, n) makes a root and n children, here three spans. The last one is spoiled, so a
    // batch has to be checked to its end before anything of it is kept.
    auto invalid = trace(traceId(5), 2);
    invalid[2].app = "";
    struct Case {
        const char* what;
        std::vector<Span> batch;
        std::size_t stored;
    } cases[] = {
        {"empty", {}, 0},
        {"2000 spans", trace(traceId(1), 1999), 2000},
        {"2001 spans", trace(traceId(2), 2000), 0},
        {"second span of another trace", mixed, 0},
        {"one invalid span", invalid, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the history, so spanCount() speaks of this case's batch and not of an earlier
        // one.
        session->setLive({});
        session->capture(c.batch, std::nullopt, Recency::recent);
        EXPECT_EQ(spanCount(), c.stored);
        // The empty batch has no front() to take a trace id from.
        if (!c.batch.empty()) {
            EXPECT_EQ(session->live().contains(c.batch.front().trace.view()), c.stored > 0);
        }
    }
}

TEST_F(CaptureTest, PausedDropsEverything) {
    session->setPaused(true);
    session->capture(trace(traceId(1), 1), std::nullopt, Recency::recent);
    EXPECT_FALSE(session->live().contains(traceId(1)));
}

TEST_F(CaptureTest, StampsTheLocalProjectAndDiscardsSenderRevisions) {
    QTemporaryDir links;
    const QString real = links.filePath("real");
    QDir().mkpath(real);
    const QString link = links.filePath("link");
    QFile::link(real, link);

    auto spans = trace(traceId(1), 1);
    // The sender claims a project and a revision of its own; neither may survive in either of the
    // two captures below.
    for (Span& span : spans) {
        span.editExtra().localProject = "0000000000000000";
        span.editExtra().revision = TraceCore::Revision{std::string("main"), commit};
    }
    session->capture(spans, std::nullopt, Recency::older);  // a datagram
    for (const Span& span : session->live().spans(traceId(1))) {
        EXPECT_FALSE(span.extra().localProject);
        EXPECT_FALSE(span.extra().revision);
    }

    for (Span& span : spans) span.trace = traceId(2);
    session->capture(spans, link, Recency::older);  // a drop file of a project reached through a link
    // The key is made from the resolved path, so a project reached through a link gets the same
    // key as the folder itself.
    const std::string key = ProjectGroup::key(QFileInfo(real).canonicalFilePath().toStdString());
    for (const Span& span : session->live().spans(traceId(2))) {
        EXPECT_EQ(span.extra().localProject, key);
        EXPECT_FALSE(span.extra().revision);
    }
}

TEST_F(CaptureTest, RecentRequestsAndJobsLearnTheirRevision) {
    const QString shop = gitFolder(folder);
    auto spans = trace(traceId(1), 2);
    // The batch is now a root request, two children and this job. Of the four spans only the
    // request and the job should learn a revision, which gives the 2 counted below.
    spans.push_back(span(traceId(1), 10, 1, Kind::job, 1.7e15 + 5, 10, "SendMail"));
    session->capture(spans, shop, Recency::recent);
    // This holds however fast the lookup is, because its result is applied only once settle()
    // handles events.
    EXPECT_FALSE(session->live().traces()[0].root().extra().revision);  // read off the main thread, later
    settle();
    std::size_t withRevision = 0;
    for (const Span& span : session->live().spans(traceId(1))) {
        if (span.kind == Kind::sql) {
            EXPECT_FALSE(span.extra().revision);
        }
        if (!span.extra().revision) continue;
        ++withRevision;
        EXPECT_EQ(span.extra().revision->branch, "main");
        EXPECT_EQ(span.extra().revision->commit, commit);
    }
    // Both spans carry the same branch and commit, so revisions() below lists one entry and not
    // two.
    EXPECT_EQ(withRevision, 2u);
    ASSERT_EQ(session->live().traces()[0].revisions().size(), 1u);  // the trace was rebuilt
}

TEST_F(CaptureTest, RevisionReachesATraceThatHoldsTwoThousandSpans) {
    const QString shop = gitFolder(folder);
    // A root and 1999 children fill the trace to its limit. A full trace takes no changed copies
    // through capture, yet the revision must still get in, without adding a span.
    session->capture(trace(traceId(1), 1999), shop, Recency::recent);
    ASSERT_EQ(spanCount(), 2000u);
    settle();
    ASSERT_TRUE(session->live().traces()[0].root().extra().revision);
    EXPECT_EQ(session->live().traces()[0].root().extra().revision->commit, commit);
    EXPECT_EQ(spanCount(), 2000u);
}

TEST_F(CaptureTest, NoLookupForOldFilesOrWithGitOff) {
    // Atomic because the reader is called from a lookup thread. settle() waits for the lookups
    // before the count is read.
    std::atomic<int> reads{0};
    session->setRevisionReader([&](const std::string&) {
        ++reads;
        return std::optional<TraceCore::Revision>(TraceCore::Revision{std::nullopt, commit});
    });
    // Each capture has a single reason to skip the lookup: this one is old while Git is on, the
    // next is recent while Git is off.
    session->capture(trace(traceId(1), 1), "/srv/shop", Recency::older);
    session->defaults().setBoolean("disableGit", true);
    session->capture(trace(traceId(2), 1), "/srv/shop", Recency::recent);
    settle();
    EXPECT_EQ(reads.load(), 0);
    EXPECT_FALSE(session->live().traces()[0].root().extra().revision);
}

TEST_F(CaptureTest, ResultIsDroppedWhenGitIsSwitchedOffMeanwhile) {
    const QString shop = gitFolder(folder);
    session->capture(trace(traceId(1), 1), shop, Recency::recent);
    // The lookup was asked for while Git was on, but its result still waits for the event loop, so
    // the setting has to be heeded after the capture too.
    session->defaults().setBoolean("disableGit", true);
    settle();
    EXPECT_FALSE(session->live().traces()[0].root().extra().revision);
}

TEST_F(CaptureTest, RevisionArrivingAfterTheTraceWasClearedFindsNothing) {
    const QString shop = gitFolder(folder);
    session->capture(trace(traceId(1), 1), shop, Recency::recent);
    // The result now names a trace that is gone. Applying it must neither fail nor bring the trace
    // back.
    session->clear();
    settle();
    EXPECT_FALSE(session->live().contains(traceId(1)));
    EXPECT_TRUE(session->live().traces().empty());

    // A span replaced by a later copy with another start is a different span.
    session->capture(trace(traceId(2), 1, 1.7e15), shop, Recency::recent);
    // The ids stay the same and the start moves by one, which a double still holds exactly, as
    // whole numbers are exact up to 2^53, about 9.0e15. This copy is older and has no folder, so a
    // revision could only come from the first capture's lookup.
    session->capture(trace(traceId(2), 1, 1.7e15 + 1), std::nullopt, Recency::older);
    settle();
    EXPECT_FALSE(session->live().traces()[0].root().extra().revision);
}

TEST_F(CaptureTest, DatagramSpansFindTheirFolderThroughTheirProject) {
    const QString shop = gitFolder(folder);
    session->setProjects({shop});
    auto spans = trace(traceId(1), 1);
    // No folder is passed with the batch. The reported project equals the key of a registered
    // folder, and that is how the folder is found.
    for (Span& span : spans) span.editExtra().project = ProjectGroup::key(shop.toStdString());
    session->capture(spans, std::nullopt, Recency::recent);
    settle();
    EXPECT_TRUE(session->live().traces()[0].root().extra().revision);
}

TEST_F(CaptureTest, MappedFolderPrefersTheFolderKeyAndForgetsUnregisteredFolders) {
    const QString a = "/srv/a", b = "/srv/b";
    session->setProjects({a, b});
    Span s = span(traceId(1), 1, std::nullopt);
    s.app = "api";

    // The setting's name is "source." followed by the project and the app, here shop and api.
    session->defaults().setString("source.shopapi", b);
    EXPECT_EQ(session->mappedFolder(s), std::nullopt);  // no reported project

    s.editExtra().project = "shop";
    EXPECT_EQ(session->mappedFolder(s), b);  // the remembered folder
    s.editExtra().project = ProjectGroup::key(a.toStdString());
    EXPECT_EQ(session->mappedFolder(s), a);  // a datagram naming a folder key
    s.editExtra().localProject = ProjectGroup::key(b.toStdString());
    EXPECT_EQ(session->mappedFolder(s), b);  // the local key wins over the reported one

    // Back to the state in which the remembered folder b was found, so the shorter project list is
    // the only difference.
    s.editExtra().localProject.reset();
    s.editExtra().project = "shop";
    session->setProjects({a});
    EXPECT_EQ(session->mappedFolder(s), std::nullopt);  // remembered, but no longer registered
}

TEST_F(CaptureTest, StoresEachBatchInTheArchiveAndStopsArchivingOnFailure) {
    session->restore();
    ASSERT_TRUE(session->archiving());
    session->capture(trace(traceId(1), 2), std::nullopt, Recency::older);
    session->settle();
    {
        // Reads the file through an Archive of its own, which the block closes again before the
        // table is dropped.
        TraceCore::Archive reader(archiveFile());
        EXPECT_TRUE(reader.restore(7).contains(traceId(1)));
    }

    ASSERT_NO_FATAL_FAILURE(dropArchiveTable());
    session->capture(trace(traceId(2), 2), std::nullopt, Recency::older);
    // The write runs behind capture, so its failure is known only after this wait.
    session->settle();
    EXPECT_FALSE(session->archiving());
    ASSERT_TRUE(session->error());
    EXPECT_TRUE(session->error()->startsWith("Trace history unavailable. ")) << session->error()->toStdString();
    EXPECT_TRUE(session->live().contains(traceId(2)));  // the batch stays live
}

// With the table dropped, any store fails and switches archiving off: a batch that
// leaves archiving on was not stored.
TEST_F(CaptureTest, ABatchThatChangesNothingIsNeitherStoredNorShown) {
    session->restore();
    ASSERT_TRUE(session->archiving());
    const std::vector<Span> full = trace(traceId(1), 1999);  // 2000 spans
    const std::vector<Span> small = trace(traceId(2), 3);
    session->capture(full, std::nullopt, Recency::recent);
    session->capture(small, std::nullopt, Recency::recent);
    session->settle();
    ASSERT_EQ(session->live().spans(traceId(1)).size(), 2000u);
    // Kept to compare builds later: equal content would not be enough, as the traces must not even
    // have been built again.
    const std::vector<TraceCore::Trace> before = session->live().traces();
    std::size_t changes = 0;
    QObject::connect(session.get(), &Session::changed, [&changes] { ++changes; });
    ASSERT_NO_FATAL_FAILURE(dropArchiveTable());

    // Copies, a changed copy and a new span: a full trace takes none of them.
    std::vector<Span> late(full.begin(), full.begin() + 25);
    // The batch becomes 25 copies, one of them with another duration, plus one new span. None of
    // the 26 may enter the full trace.
    late[3].duration += 1;
    late.push_back(span(traceId(1), 5000, 1, Kind::sql, 1.7e15 + 7, 5, "select 2"));
    session->capture(late, std::nullopt, Recency::recent);
    session->capture(small, std::nullopt, Recency::recent);  // copies of what a smaller trace holds
    session->settle();
    EXPECT_EQ(changes, 0u);
    EXPECT_TRUE(session->archiving());
    EXPECT_FALSE(session->error());
    // The loop below indexes both lists, so their lengths have to agree first.
    ASSERT_EQ(session->live().traces().size(), before.size());
    for (std::size_t index = 0; index < before.size(); ++index)
        EXPECT_TRUE(session->live().traces()[index].sameBuild(before[index]));

    // A changed copy for the smaller trace is taken, shown and stored.
    std::vector<Span> changed = small;
    // One changed duration is enough to make the batch count as a change, because this trace still
    // has room.
    changed[1].duration += 1;
    session->capture(changed, std::nullopt, Recency::recent);
    session->settle();
    EXPECT_GE(changes, 1u);
    EXPECT_FALSE(session->archiving());  // its store met the dropped table
}

TEST_F(CaptureTest, WriteBackFailureKeepsTheArchive) {
    const QString shop = gitFolder(folder);
    // The revision is found only once the captured batch is in the archive.
    auto stored = std::make_shared<std::atomic<bool>>(false);
    // The reader holds the flag through a shared pointer, so the flag lives as long as the reader
    // does. Until the flag is set, the lookup thread keeps waiting here.
    session->setRevisionReader([stored](const std::string& where) {
        while (!stored->load()) std::this_thread::yield();
        return TraceCore::Revision::read(where);
    });
    session->restore();
    session->capture(trace(traceId(1), 1), shop, Recency::recent);
    // Finishes the batch's own write while the lookup is still held back, so a later failure can
    // come only from writing the revision.
    session->settle();
    ASSERT_TRUE(session->archiving());
    *stored = true;  // applied only when the test settles, after the drop
    ASSERT_NO_FATAL_FAILURE(dropArchiveTable());
    // The first settle applies the revision, which sends it to the archive; the second waits for
    // that write. Swapped, the error could still be outstanding when it is checked.
    settle();
    session->settle();
    EXPECT_TRUE(session->live().traces()[0].root().extra().revision);
    ASSERT_TRUE(session->error());
    // A batch that cannot be stored ends archiving; a revision that cannot be written back is only
    // reported.
    EXPECT_TRUE(session->archiving());
}

TEST_F(CaptureTest, ArchivedRevisionSurvivesARestore) {
    const QString shop = gitFolder(folder);
    session->restore();
    session->capture(trace(traceId(1), 1999), shop, Recency::recent);
    // The revision has to be applied before the history is read back, or the restored trace could
    // lack it.
    settle();
    session->restore();
    session->settle();
    ASSERT_EQ(session->live().traces().size(), 1u);
    ASSERT_TRUE(session->live().traces()[0].root().extra().revision);
}

TEST_F(CaptureTest, ClearRemovesAllLiveTracesWithoutAWorkspace) {
    session->restore();
    session->capture(projectTrace(1, "shop", 1.7e15), std::nullopt, Recency::older);
    // Baseline, search and selection are all set, so that finding them empty after the clear means
    // something.
    session->setBaseline(session->live().traces()[0]);
    session->setSearch("x");
    session->setSelection(traceId(1));
    session->setExamples(historyOf({projectTrace(2, "shop", 1.7e15)}));
    session->clear();
    session->settle();
    EXPECT_TRUE(session->live().traces().empty());
    EXPECT_FALSE(session->baseline());
    EXPECT_TRUE(session->search().isEmpty());
    EXPECT_FALSE(session->selection());
    EXPECT_TRUE(session->examples());  // samples are never touched
    // Reading the archive again shows that the rows are gone from disk too, and not only from the
    // live history.
    session->restore();
    session->settle();
    EXPECT_TRUE(session->live().traces().empty());
}

TEST_F(CaptureTest, ClearWithAWorkspaceKeepsOtherProjects) {
    const Uuid id = Uuid::random();
    // The group takes in the project shop and not blog, so the clear below may remove trace 1 but
    // must leave trace 2.
    session->setGroups({ProjectGroup(id, "Shop", {"shop"})});
    session->setGroupID(id);
    session->restore();
    session->capture(projectTrace(1, "shop", 1.7e15), std::nullopt, Recency::older);
    session->capture(projectTrace(2, "blog", 1.7e15), std::nullopt, Recency::older);
    session->clear();
    session->settle();
    EXPECT_EQ(ids(session->live().traces()), std::vector{traceId(2)});
    session->restore();  // and their archived rows
    session->settle();
    EXPECT_EQ(ids(session->live().traces()), std::vector{traceId(2)});
}

TEST_F(CaptureTest, ClearThatCannotReachTheArchiveChangesNothing) {
    session->restore();
    session->capture(projectTrace(1, "shop", 1.7e15), std::nullopt, Recency::older);
    session->settle();
    ASSERT_NO_FATAL_FAILURE(dropArchiveTable());
    session->setBaseline(session->live().traces()[0]);
    // The archive cannot be emptied, so the live trace and the baseline both have to stay, along
    // with an error to show.
    session->clear();
    session->settle();
    EXPECT_TRUE(session->error());
    EXPECT_EQ(session->live().traces().size(), 1u);
    EXPECT_TRUE(session->baseline());
}

TEST_F(CaptureTest, RegisterStoresTheResolvedPathOnce) {
    QTemporaryDir links;
    const QString real = links.filePath("real");
    QDir().mkpath(real);
    const QString link = links.filePath("link");
    QFile::link(real, link);
    // The temporary folder may itself lie behind a link, so the expected path is resolved as well.
    const QString target = QFileInfo(real).canonicalFilePath();

    session->registerFolder(link);
    EXPECT_EQ(session->projects(), QStringList{target});
    // The link and its target resolve to one path, so the second call finds the folder already
    // listed.
    session->registerFolder(target);
    EXPECT_EQ(session->projects(), QStringList{target});
    EXPECT_EQ(store().strings("projects"), QStringList{target});
}

// ---- notifications -----------------------------------------------------------------

namespace {

// Replaces the plain session with one that talks to a recording server over a private bus, so no
// real desktop is involved. The base fixture's members stay in use.
class NotifyTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        ASSERT_TRUE(bus.running());
        // The server has to be on the bus before the session asks for permission below. It offers
        // body-markup, so bodies are expected in escaped form.
        server = std::make_unique<RecordingServer>(bus.connect(), QStringList{"body", "body-markup"});
        client = bus.connect();
        session = makeSession(folder, std::make_unique<Notifications>(client));
        // The session reads the time from now, so a test gets past the eight-second gap by adding
        // to it and not by waiting.
        session->setClock([this] { return now; });
        session->setNotifications(true);
        // The answer to the permission request comes over the bus, so events have to be handled
        // until the setting turns on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return session->notification(); }, 10000));
    }

    // Sends one batch and counts the session's notifications so far. A marker sent after
    // it on the same connection arrives after anything the batch raised: messages of one
    // connection keep their order, and a fresh marker sender makes at least as many round
    // trips before its Notify as the session's.
    std::size_t posted(const std::vector<Span>& batch, Recency recency = Recency::recent) {
        session->capture(batch, std::nullopt, recency);
        Notifications marker(client);
        // The number makes each marker's title new, so an earlier marker cannot end the wait too
        // soon.
        const QString title = QStringLiteral("marker %1").arg(++markers);
        marker.post("marker", title, "");
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !server->posted.empty() && server->posted.back().title == title; }, 10000));
        std::size_t count = 0;
        // Counts from the start of the test, not for this batch alone: a result that stays at 1
        // after a second call means that nothing new was sent.
        for (const Posted& p : server->posted)
            if (!p.title.startsWith("marker")) ++count;
        return count;
    }
    const Posted& last() const {
        // Searches from the newest entry back, since posted() has just put a marker at the end.
        for (auto p = server->posted.rbegin(); p != server->posted.rend(); ++p)
            if (!p->title.startsWith("marker")) return *p;
        throw std::logic_error("nothing posted");
    }
    // Sets the root's duration in microseconds, so 600'000 is 600 ms; the child keeps its own.
    std::vector<Span> request(unsigned long long n, double duration) {
        auto spans = trace(traceId(n), 1);
        spans[0].duration = duration;
        return spans;
    }

    PrivateBus bus;
    // QDBusConnection has no default constructor, so the member is given a name here; SetUp
    // assigns the real connection.
    QDBusConnection client{QString()};
    int markers = 0;
    std::unique_ptr<RecordingServer> server;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

}  // namespace

TEST_F(NotifyTest, PermissionIsStored) {
    EXPECT_TRUE(store().boolean("notify"));
    EXPECT_FALSE(session->error());
    session->setNotifications(false);
    EXPECT_FALSE(session->notification());
    EXPECT_FALSE(store().boolean("notify"));
    // Turning notifications off stores false and does not remove the setting, so a refusal differs
    // from never having been asked.
    EXPECT_TRUE(store().contains("notify"));
}

TEST_F(NotifyTest, OverBudgetRootRequestNotifiesOnce) {
    EXPECT_EQ(posted(request(1, 600'000)), 1u);
    const Posted& p = last();
    EXPECT_EQ(p.title, "Request over budget · 600 ms");
    EXPECT_EQ(p.body, "shop · GET /");
    // Nine seconds is past the gap, so the silence that follows is due to trace 1 having notified
    // already. That silence starts no new gap, as trace 2 gets through with the clock unmoved.
    now += std::chrono::seconds(9);
    EXPECT_EQ(posted(request(1, 600'000)), 1u);  // one per trace
    EXPECT_EQ(posted(request(2, 1'500'000)), 2u);
    EXPECT_EQ(last().title, "Request over budget · 1.50 s");
}

TEST_F(NotifyTest, LimitComesFromTheSpanElseTheBudget) {
    auto own = request(1, 250'000);
    // A limit of 200 ms on the span itself: 250 ms is over it, though well below the budget of 500
    // ms.
    own[0].editExtra().limits = TraceCore::SpanMap<double>{{"requestMs", 200}};
    EXPECT_EQ(posted(own), 1u);
    now += std::chrono::seconds(9);
    // Exactly at its own limit of 200 ms, which does not count as over.
    auto exact = request(2, 200'000);
    exact[0].editExtra().limits = TraceCore::SpanMap<double>{{"requestMs", 200}};
    EXPECT_EQ(posted(exact), 1u);
    EXPECT_EQ(posted(request(3, 500'000)), 1u);  // the budget, 500 ms, is not exceeded
    // One microsecond over the budget is enough. The clock has moved nine seconds since the only
    // notification, so the gap does not hold it back.
    EXPECT_EQ(posted(request(4, 500'001)), 2u);
}

TEST_F(NotifyTest, AtMostOneEveryEightSeconds) {
    EXPECT_EQ(posted(request(1, 900'000)), 1u);
    now += std::chrono::seconds(5);
    EXPECT_EQ(posted(request(2, 900'000)), 1u);
    // 5 + 3 = 8 seconds after the first notification: the gap ends at exactly eight, not after it.
    now += std::chrono::seconds(3);
    EXPECT_EQ(posted(request(2, 900'000)), 2u);  // not remembered earlier, so it may notify now
}

// A full trace takes no further span, yet its root request arriving again is looked at.
TEST_F(NotifyTest, ARootArrivingAgainForAFullTraceMayStillNotify) {
    EXPECT_EQ(posted(request(1, 900'000)), 1u);
    now += std::chrono::seconds(5);
    std::vector<Span> full = trace(traceId(2), 1999);
    full[0].duration = 900'000;
    EXPECT_EQ(posted(full), 1u);  // too soon after the first
    ASSERT_TRUE(session->live().full(traceId(2)));
    now += std::chrono::seconds(3);
    // The root comes second here, and the history takes nothing from this batch. The notification
    // must therefore depend on the batch itself and not on a change to the trace.
    EXPECT_EQ(posted({full[1], full[0]}), 2u);
    EXPECT_EQ(last().title.toStdString(), "Request over budget \u00B7 900 ms");
}

TEST_F(NotifyTest, OnlyTheFirstTopLevelSpanOfARecentBatchCounts) {
    // The job is the first span without a parent, so the request behind it is not considered,
    // although it is over the limit.
    std::vector<Span> batch = {span(traceId(1), 1, std::nullopt, Kind::job, 1.7e15, 900'000, "Mail"),
                               span(traceId(1), 2, std::nullopt, Kind::request, 1.7e15, 900'000)};
    EXPECT_EQ(posted(batch), 0u);
    EXPECT_EQ(posted(request(2, 900'000), Recency::older), 0u);  // an old file
    // The query has a parent and is passed over, which makes the request the first top-level span
    // even in second place.
    std::vector<Span> child = {span(traceId(3), 2, 1, Kind::sql, 1.7e15, 10, "select"),
                               span(traceId(3), 1, std::nullopt, Kind::request, 1.7e15, 900'000)};
    EXPECT_EQ(posted(child), 1u);
}

TEST_F(NotifyTest, WorkspaceLimitsNotifications) {
    const Uuid id = Uuid::random();
    session->setGroups({ProjectGroup(id, "Shop", {"shop"})});
    session->setGroupID(id);
    auto blog = request(1, 900'000);
    blog[0].editExtra().project = "blog";
    EXPECT_EQ(posted(blog), 0u);
    auto shop = request(2, 900'000);
    shop[0].editExtra().project = "shop";
    // Sent without moving the clock, so the blog request before it must not have started the gap.
    EXPECT_EQ(posted(shop), 1u);
}

TEST_F(NotifyTest, SenderTextIsEscapedForMarkupServers) {
    auto spans = request(1, 900'000);
    // The name comes from the sender and ends up in the body, where a markup server would read the
    // brackets as a tag.
    spans[0].name = "GET /<img src=x>";
    EXPECT_EQ(posted(spans), 1u);
    EXPECT_EQ(last().body, "shop · GET /&lt;img src=x&gt;");
}

TEST_F(NotifyTest, NoServiceMeansNotGranted) {
    // The bus keeps running but nobody answers for notifications. That counts as a refusal, so the
    // earlier permission is overwritten with false.
    server.reset();
    session->setNotifications(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->error().has_value(); }, 10000));
    EXPECT_EQ(session->error(), "Allow Tallowick in the desktop’s notification settings.");
    EXPECT_FALSE(session->notification());
    EXPECT_FALSE(store().boolean("notify"));
}

// Built on CaptureTest, whose SetUp never asks for permission, so nothing is stored under notify
// beforehand. An unreachable bus is a failed request and no answer, so the setting must stay
// absent.
TEST_F(CaptureTest, FailedPermissionRequestLeavesTheSettingAlone) {
    session = makeSession(folder, std::make_unique<Notifications>(
                                      QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "capture-no-bus")));
    session->setNotifications(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->error().has_value(); }, 10000));
    EXPECT_NE(session->error(), "Allow Tallowick in the desktop’s notification settings.");
    EXPECT_FALSE(session->notification());
    EXPECT_FALSE(store().contains("notify"));
    // The session holds the connection through its Notifications, so it has to go before the
    // connection is closed by name.
    session.reset();
    QDBusConnection::disconnectFromBus("capture-no-bus");
}
