// The road of a team release: scripts/make-bundle lays out Tallowick.app around the built
// program, scripts/sign-release seals it, scripts/install-user installs it for one user,
// and the installed copy's own update check replaces it with the next build.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <sys/stat.h>
#include <chrono>
#include <csignal>
#include <thread>

#include "Releases.hpp"
#include "platform/CodeSignature.hpp"
#include "platform/Defaults.hpp"
#include "shell/TeamUpdate.hpp"

#ifdef TALLOWICK_PROGRAM

using releases::Kit;

namespace {

const QString maker = QStringLiteral(TALLOWICK_SCRIPTS "/make-bundle");
const QString installer = QStringLiteral(TALLOWICK_SCRIPTS "/install-user");
const QString program = QStringLiteral(TALLOWICK_PROGRAM);
const QString probe = QStringLiteral(TALLOWICK_UPDATE_PROBE);
const std::string invalidText = "Expected a signed copy of Tallowick.app from the same developer.";

QString realPath(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

class BundleTest : public ::testing::Test {
protected:
    Kit kit;
    QString home = kit.path("home");
    QString release = kit.path("release");
    QString apps = home + "/.local/lib/tallowick";

    void SetUp() override {
        QDir().mkpath(home);
        QDir().mkpath(release);
    }

    // A user's session of its own: a home, its settings and data, and the probe's key.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        environment.insert("XDG_CONFIG_HOME", home + "/.config");
        environment.insert("XDG_DATA_HOME", home + "/.local/share");
        environment.insert("TALLOWICK_PROBE_KEY", kit.publicKey);
        environment.remove("TALLOWICK_BUNDLE_ID");
        return environment;
    }

    int run(const QString& command, const QStringList& arguments, QByteArray* output = nullptr,
            const QString& folder = QString()) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (!folder.isEmpty()) process.setWorkingDirectory(folder);
        process.start(command, arguments);
        if (!process.waitForFinished(120000)) return -1;
        if (output) *output = process.readAll();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Build `build` of the program with the probe beside it and, for a large bundle, a
    // resource of `large` bytes, sealed with the team key.
    QString bundle(const QString& at, int build, qint64 large = 0) const {
        const QString out = kit.path(at + "/Tallowick.app");
        QByteArray output;
        EXPECT_EQ(run(maker, {program, QString::number(build), out}, &output), 0) << output.toStdString();
        const QString copy = out + "/Contents/Linux/tallowick-update-probe";
        EXPECT_TRUE(QFile::copy(probe, copy));
        ::chmod(QFile::encodeName(copy).constData(), 0755);
        if (large > 0) releases::sparse(out + "/Contents/Resources/large.bin", large);
        kit.seal(out);
        return out;
    }

    void install(const QString& bundle) const {
        QByteArray output;
        ASSERT_EQ(run(installer, {bundle}, &output), 0) << output.toStdString();
    }

    // Starts the probe as `started` (from `folder` when given) and returns its status line;
    // `bundle` gets the running bundle it found. Plain strings, so failures print readably.
    std::string check(const QString& started, std::string* bundle = nullptr, const QString& folder = QString()) const {
        QByteArray output;
        EXPECT_EQ(run(started, {}, &output, folder), 0) << output.toStdString();
        QString status;
        for (const QString& line : QString::fromUtf8(output).split(u'\n')) {
            if (line.startsWith("status: ")) status = line.mid(8);
            if (bundle && line.startsWith("bundle: ")) *bundle = line.mid(8).toStdString();
        }
        return status.toStdString();
    }

    void useReleaseFolder() const {
        QDir().mkpath(home + "/.config/Tallowick");
        Defaults store(home + "/.config/Tallowick/Tallowick.conf");
        store.setString("releaseFolder", release);
        store.sync();
    }

    std::int64_t build(const QString& bundle) const {
        return TeamUpdate::validate(QUrl::fromLocalFile(bundle), kit.trust());
    }
};

}  // namespace

TEST_F(BundleTest, TheBundleHoldsTheProgramItsBuildAndTheDesktopFiles) {
    const QString out = kit.path("made/Tallowick.app");
    QByteArray output;
    ASSERT_EQ(run(maker, {program, "41", out}, &output), 0) << output.toStdString();
    const QByteArray info = Kit::readAll(out + "/Contents/Info.plist");
    EXPECT_EQ(CodeSignature::buildNumber(info.toStdString()), 41);
    EXPECT_TRUE(info.contains("<key>CFBundleIdentifier</key>\n\t<string>dev.tallowick.Tallowick</string>"));
    EXPECT_EQ(Kit::readAll(out + "/Contents/Linux/tallowick"), Kit::readAll(program));
    EXPECT_TRUE(QFileInfo(out + "/Contents/Linux/tallowick").isExecutable());
    EXPECT_EQ(releases::entries(out + "/Contents/Resources"),
              (QStringList{"hicolor", "tallowick-mime.xml", "tallowick.desktop", "tallowick.svg"}));
    EXPECT_EQ(releases::entries(out + "/Contents/Resources/hicolor"),
              (QStringList{"128x128", "16x16", "256x256", "32x32", "48x48"}));
    // Unsealed without a key: it runs, but no build accepts it.
    EXPECT_EQ(releases::entries(out + "/Contents"), (QStringList{"Info.plist", "Linux", "Resources"}));
    EXPECT_THROW(build(out), TeamUpdate::Failure);

    // Given the key the program trusts, it is sealed and valid as it stands.
    ASSERT_EQ(run(maker, {"-k", kit.key, "-t", kit.publicKey, program, "42", out}, &output), 0) << output.toStdString();
    EXPECT_EQ(build(out), 42);

    // Refused, leaving the last good bundle alone: a key the program does not trust, a key
    // with no trusted key at all, a build number that is not one.
    const QString stranger = kit.makeKey("stranger");
    const std::vector<QStringList> refused = {
        {"-k", stranger, "-t", kit.publicKey, program, "43", out},
        {"-k", kit.key, program, "43", out},
        {program, "4a", out},
        {program, "-4", out},
        {program, "43", kit.path("made/Other.app")},
    };
    for (const QStringList& arguments : refused) {
        EXPECT_NE(run(maker, arguments, &output), 0) << arguments.join(' ').toStdString();
        EXPECT_EQ(build(out), 42) << arguments.join(' ').toStdString();
    }
    EXPECT_EQ(releases::entries(kit.path("made")), QStringList{"Tallowick.app"});
}

TEST_F(BundleTest, AnInstalledCopyTakesATeamUpdate) {
    ASSERT_NO_FATAL_FAILURE(install(bundle("build1", 1)));
    const QString installed = realPath(apps + "/Tallowick.app");
    ASSERT_FALSE(installed.isEmpty());
    EXPECT_EQ(build(installed), 1);

    // The launcher and the file type start the program inside the bundle, by its real path.
    const QString desktop = QString::fromUtf8(Kit::readAll(home + "/.local/share/applications/tallowick.desktop"));
    EXPECT_TRUE(desktop.contains("\nExec=\"" + installed + "/Contents/Linux/tallowick\" %F\n"))
        << desktop.toStdString();
    EXPECT_TRUE(desktop.contains("MimeType=application/x-tallowick-trace;"));
    EXPECT_TRUE(Kit::readAll(home + "/.local/share/mime/packages/tallowick.xml").contains("*.tallowick"));
    EXPECT_TRUE(QFileInfo::exists(home + "/.local/share/icons/hicolor/scalable/apps/tallowick.svg"));
    for (const char* size : {"16x16", "32x32", "48x48", "128x128", "256x256"})
        EXPECT_TRUE(QFileInfo::exists(home + "/.local/share/icons/hicolor/" + size + "/apps/tallowick.png")) << size;
    EXPECT_EQ(Kit::readAll(installed + "/Contents/Linux/tallowick"), Kit::readAll(program));

    // Build 2 appears in the release folder; the installed copy's check puts it in place.
    useReleaseFolder();
    bundle("release", 2);
    const QString started = installed + "/Contents/Linux/tallowick-update-probe";
    std::string running;
    EXPECT_EQ(check(started, &running), "Installed build 2. Reopen Tallowick to use it.");
    EXPECT_EQ(running, installed.toStdString());
    EXPECT_EQ(build(installed), 2);
    EXPECT_EQ(releases::entries(apps), QStringList{"Tallowick.app"});  // no staging folder left
    EXPECT_EQ(check(started), "Up to date · build 2");

    // A build 3 changed after sealing is not installed.
    CodeSignature::removeTree((release + "/Tallowick.app").toStdString());
    const QString third = bundle("release", 3);
    QFile tamper(third + "/Contents/Linux/tallowick");
    ASSERT_TRUE(tamper.open(QIODevice::Append));
    tamper.write("\n");
    tamper.close();
    EXPECT_EQ(check(started), invalidText);
    EXPECT_EQ(build(installed), 2);
    EXPECT_EQ(releases::entries(apps), QStringList{"Tallowick.app"});
}

TEST_F(BundleTest, ASignalOrAKillDuringACopyLeavesNoStagingForLong) {
    ASSERT_NO_FATAL_FAILURE(install(bundle("build1", 1)));
    const QString installed = realPath(apps + "/Tallowick.app");
    useReleaseFolder();
    bundle("release", 2, qint64(256) << 20);
    const QString started = installed + "/Contents/Linux/tallowick-update-probe";
    const auto copying = [&] { return releases::copying(apps, "Contents/Resources/large.bin"); };

    for (const int signal : {SIGTERM, SIGKILL}) {
        QProcess check;
        check.setProcessEnvironment(environment());
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(started, {});
        ASSERT_TRUE(check.waitForStarted());
        const QDeadlineTimer patience(60000);
        while (!copying() && !patience.hasExpired() && check.state() == QProcess::Running)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(copying()) << signal;
        QElapsedTimer ending;
        ending.start();
        ::kill(pid_t(check.processId()), signal);
        ASSERT_TRUE(check.waitForFinished(10000)) << signal;
        if (signal == SIGTERM) {
            // Quit: the copy stops within a moment and takes its staging with it.
            EXPECT_LT(ending.elapsed(), 1000);
            EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(releases::entries(apps), QStringList{"Tallowick.app"});
        } else {
            EXPECT_EQ(releases::entries(apps).filter(TeamUpdate::stagingPrefix).size(), 1);
        }
        EXPECT_EQ(build(installed), 1) << signal;
    }
    // The next check clears what the kill left, then installs.
    EXPECT_EQ(check(started), "Installed build 2. Reopen Tallowick to use it.");
    EXPECT_EQ(releases::entries(apps), QStringList{"Tallowick.app"});
}

// A bundle made before this one claimed every JSON file in its launcher and had only the
// scalable icon: installed now, it claims Tallowick's own type alone, and the user's handler
// cache says so at once.
TEST_F(BundleTest, AnOlderBundleInstallsALauncherForItsOwnTypeOnly) {
    const QString old = kit.path("old/Tallowick.app");
    QByteArray output;
    ASSERT_EQ(run(maker, {program, "7", old}, &output), 0) << output.toStdString();
    CodeSignature::removeTree((old + "/Contents/Resources/hicolor").toStdString());
    ASSERT_FALSE(QFileInfo::exists(old + "/Contents/Resources/hicolor"));
    QByteArray entry = Kit::readAll(old + "/Contents/Resources/tallowick.desktop");
    entry.replace("MimeType=application/x-tallowick-trace;",
                  "MimeType=application/x-tallowick-trace;application/json;");
    ASSERT_NO_FATAL_FAILURE(releases::write(old + "/Contents/Resources/tallowick.desktop", entry));
    ASSERT_NO_FATAL_FAILURE(install(old));

    const QString applications = home + "/.local/share/applications";
    const QByteArray installed = Kit::readAll(applications + "/tallowick.desktop");
    EXPECT_TRUE(installed.contains("\nMimeType=application/x-tallowick-trace;\n")) << installed.toStdString();
    EXPECT_FALSE(installed.contains("application/json"));
    EXPECT_TRUE(QFileInfo::exists(home + "/.local/share/icons/hicolor/scalable/apps/tallowick.svg"));
    EXPECT_FALSE(QFileInfo::exists(home + "/.local/share/icons/hicolor/48x48"));
    if (!QStandardPaths::findExecutable("update-desktop-database").isEmpty()) {
        const QByteArray handlers = Kit::readAll(applications + "/mimeinfo.cache");
        EXPECT_TRUE(handlers.contains("\napplication/x-tallowick-trace=tallowick.desktop;")) << handlers.toStdString();
        EXPECT_FALSE(handlers.contains("application/json"));
    }
    if (!QStandardPaths::findExecutable("update-mime-database").isEmpty()) {
        EXPECT_TRUE(
            Kit::readAll(home + "/.local/share/mime/globs2").contains(":application/x-tallowick-trace:*.tallowick"));
    }
    if (const QString validator = QStandardPaths::findExecutable("desktop-file-validate"); !validator.isEmpty()) {
        EXPECT_EQ(run(validator, {applications + "/tallowick.desktop"}, &output), 0) << output.toStdString();
    }
}

TEST_F(BundleTest, OnlyACopyAddressedByItsRealPathIsReplaced) {
    const QString first = bundle("build1", 1);
    ASSERT_NO_FATAL_FAILURE(install(first));
    ASSERT_NO_FATAL_FAILURE(install(first));  // again: replaced, nothing left beside it
    EXPECT_EQ(releases::entries(apps), QStringList{"Tallowick.app"});
    const QString installed = realPath(apps + "/Tallowick.app");
    useReleaseFolder();
    bundle("release", 2);

    // A development build is no bundle at all.
    std::string running;
    EXPECT_EQ(check(probe, &running), invalidText);
    EXPECT_EQ(running, QFileInfo(probe).absolutePath().toStdString());

    // Started through a link to the installed folder: refused, not replaced through it.
    ASSERT_TRUE(QFile::link(apps, home + "/linked"));
    EXPECT_EQ(check(home + "/linked/Tallowick.app/Contents/Linux/tallowick-update-probe", &running), invalidText);
    EXPECT_EQ(running, (home + "/linked/Tallowick.app").toStdString());
    EXPECT_EQ(build(installed), 1);

    // Started by a relative path from inside the bundle: that is its real path.
    EXPECT_EQ(check("./tallowick-update-probe", &running, installed + "/Contents/Linux"),
              "Installed build 2. Reopen Tallowick to use it.");
    EXPECT_EQ(running, installed.toStdString());
    EXPECT_EQ(build(installed), 2);
}

#endif
