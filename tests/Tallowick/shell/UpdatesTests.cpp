#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <thread>

#include "Releases.hpp"
#include "shell/Updates.hpp"

using releases::Kit;

namespace {

class UpdatesTest : public ::testing::Test {
protected:
    Kit kit;
    QString destination = kit.bundle("apps/Tallowick.app", 5);
    QString release = kit.path("release");

    std::unique_ptr<Updates> make(TeamUpdate::Trust trust) {
        Defaults store(kit.path("settings.conf"));
        return std::make_unique<Updates>(std::move(store), QUrl::fromLocalFile(destination), trust);
    }
    void setFolder(const QString& folder) {
        Defaults store(kit.path("settings.conf"));
        store.setString("releaseFolder", folder);
        store.sync();
    }
    static bool finishes(Updates& updates) {
        return QTest::qWaitFor([&] { return !updates.checking(); }, 60000);
    }
};

}  // namespace

TEST_F(UpdatesTest, NoFolderNoCheck) {
    auto updates = make(kit.trust());
    updates->setStatus("earlier");
    QSignalSpy changes(updates.get(), &Updates::changed);
    updates->check();
    setFolder("");
    updates->check();
    EXPECT_FALSE(updates->checking());
    EXPECT_EQ(updates->status(), "earlier");
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(UpdatesTest, ACheckRunsInTheBackgroundAndPublishesItsOutcome) {
    QDir().mkpath(release);
    kit.bundle("release/Tallowick.app", 7);
    setFolder(release);
    auto updates = make(kit.trust());
    updates->setStatus("earlier");
    updates->check();
    EXPECT_TRUE(updates->checking());
    EXPECT_EQ(updates->status(), "earlier");  // kept while the check runs
    updates->check();                         // ignored: one check at a time
    ASSERT_TRUE(finishes(*updates));
    EXPECT_EQ(updates->status(), "Installed build 7. Reopen Tallowick to use it.");
    EXPECT_EQ(TeamUpdate::validate(QUrl::fromLocalFile(destination), kit.trust()), 7);

    updates->check();
    ASSERT_TRUE(finishes(*updates));
    EXPECT_EQ(updates->status(), "Up to date · build 7");
}

TEST_F(UpdatesTest, EveryFailureBecomesTheStatus) {
    setFolder(release);  // does not exist
    auto updates = make(kit.trust());
    updates->check();
    ASSERT_TRUE(finishes(*updates));
    EXPECT_EQ(updates->status(), "Waiting for Tallowick.app in this folder.");

    QDir().mkpath(release);
    kit.bundle("release/Tallowick.app", 7);
    auto untrusting = make(TeamUpdate::Trust{});  // a build without a team key
    untrusting->check();
    ASSERT_TRUE(finishes(*untrusting));
    EXPECT_EQ(untrusting->status(), "Expected a signed copy of Tallowick.app from the same developer.");
}

TEST_F(UpdatesTest, StartChecksOnceAndKeepsOneTimer) {
    QDir().mkpath(release);
    setFolder(release);
    auto updates = make(kit.trust());
    EXPECT_EQ(updates->timer(), nullptr);
    updates->start();
    EXPECT_TRUE(updates->checking());
    QTimer* timer = updates->timer();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 21600 * 1000);
    EXPECT_FALSE(timer->isSingleShot());
    ASSERT_TRUE(finishes(*updates));
    updates->start();
    EXPECT_EQ(updates->timer(), timer);
    EXPECT_EQ(updates->findChildren<QTimer*>().size(), 1);
    EXPECT_FALSE(updates->checking());  // the second start did not check again

    // A firing checks again, on the next turn of the main loop.
    updates->setStatus("before the firing");
    ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout"));
    EXPECT_FALSE(updates->checking());
    EXPECT_TRUE(QTest::qWaitFor([&] { return updates->status() != "before the firing"; }, 60000));
    EXPECT_EQ(updates->status(), "Waiting for Tallowick.app in this folder.");
}

TEST_F(UpdatesTest, StoppingEndsACheckDuringItsCopyAndLeavesNoStaging) {
    const QString candidate = kit.bundle("release/Tallowick.app", releases::info("7"), false);
    ASSERT_NO_FATAL_FAILURE(releases::sparse(candidate + "/Contents/Resources/big.bin", qint64(256) << 20));
    kit.seal(candidate);
    setFolder(release);
    auto updates = make(kit.trust());
    updates->setStatus("earlier");
    updates->check();

    // Until the copy is under way: its staged file has bytes.
    const QString apps = kit.path("apps");
    const auto copying = [&] { return releases::copying(apps, "Contents/Resources/big.bin"); };
    const QDeadlineTimer patience(60000);
    while (!copying() && !patience.hasExpired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(copying());

    QElapsedTimer stopping;
    stopping.start();
    updates->stop();
    EXPECT_LT(stopping.elapsed(), 1000);
    EXPECT_EQ(releases::entries(apps), QStringList{"Tallowick.app"});
    EXPECT_EQ(TeamUpdate::validate(QUrl::fromLocalFile(destination), kit.trust()), 5);

    // The stopped check's outcome is dropped, and no check starts after a stop.
    QCoreApplication::processEvents();
    EXPECT_EQ(updates->status(), "earlier");
    updates->setStatus("stopped");
    updates->check();
    QCoreApplication::processEvents();
    EXPECT_EQ(updates->status(), "stopped");
}

TEST(UpdatesRunningBundle, TheNearestAppFolderAboveTheProgramAsWritten) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"/home/u/.local/lib/tallowick/Tallowick.app/Contents/Linux/tallowick",
         "/home/u/.local/lib/tallowick/Tallowick.app"},
        {"/a/Tallowick.app/Contents/Linux/./tallowick", "/a/Tallowick.app"},
        {"/a/Outer.app/Contents/Inner.app/Contents/Linux/tallowick", "/a/Outer.app/Contents/Inner.app"},
        {"/home/u/link/Tallowick.app/Contents/Linux/tallowick", "/home/u/link/Tallowick.app"},  // no link resolved
        {"/home/u/src/tallowick/build/ci/src/Tallowick/tallowick", "/home/u/src/tallowick/build/ci/src/Tallowick"},
        {"/tallowick", "/"},
    };
    for (const auto& [program, bundle] : cases)
        EXPECT_EQ(Updates::bundleOf(program), QUrl::fromLocalFile(bundle)) << program.toStdString();
}

TEST(UpdatesRunningBundle, TheStartPathKeepsHowTheProgramWasAddressed) {
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir scratch;
    const QString link = scratch.filePath("linked-tests");
    ASSERT_TRUE(QFile::link(self, link));
    EXPECT_EQ(Updates::startPath(self), self);
    EXPECT_EQ(Updates::startPath(link), link);

    // A bare name is looked up along PATH, as the shell did; a relative path from the
    // current folder, left as written.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName("/nonexistent::" + scratch.path()));
    EXPECT_EQ(Updates::startPath("linked-tests"), link);
    qputenv("PATH", path);
    const QString folder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(scratch.path()));
    EXPECT_EQ(Updates::startPath("./linked-tests"), QDir::currentPath() + "/./linked-tests");
    QDir::setCurrent(folder);

    // Anything that names no file, or another file, gives the executable's real path.
    EXPECT_EQ(Updates::startPath("no-such-program-anywhere"), self);
    EXPECT_EQ(Updates::startPath("/bin/sh"), self);
    EXPECT_EQ(Updates::startPath(""), self);
}

TEST(UpdatesShared, OneInstance) {
    EXPECT_EQ(&Updates::shared(), &Updates::shared());
    EXPECT_EQ(Updates::shared().status(), "");
}
