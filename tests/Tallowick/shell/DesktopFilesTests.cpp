// What `cmake --install` puts in for the desktop and for a software centre, checked by the
// platform's own validators where they are installed, and the caches it refreshes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>
#include <utility>

#include "tests/Tallowick/support/Child.hpp"

#ifdef TALLOWICK_BUILD_FOLDER

namespace {

// Both channels, to read a failure by.
QString said(const Child::Finished& finished) { return finished.out + finished.err; }

// The width and height a PNG file declares in its header; none for a file that is not one.
std::optional<std::pair<int, int>> pngSize(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray head = file.read(24);
    if (head.size() < 24 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR") return std::nullopt;
    const auto number = [&head](int at) {
        int value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | quint8(head[at + i]);
        return value;
    };
    return std::pair(number(16), number(20));
}

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// One install into a fresh prefix for all the tests here.
class DesktopFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = new QTemporaryDir;
        installed_ = new Child::Finished(Child::run(
            QStringLiteral(TALLOWICK_CMAKE), {"--install", TALLOWICK_BUILD_FOLDER, "--prefix", prefix_->path()}));
    }
    static void TearDownTestSuite() {
        delete installed_;
        delete prefix_;
    }
    void SetUp() override { ASSERT_EQ(installed_->status, 0) << said(*installed_).toStdString(); }

    static QString share(const QString& relative) { return prefix_->filePath("share/" + relative); }
    static QString tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

    static inline QTemporaryDir* prefix_ = nullptr;
    static inline Child::Finished* installed_ = nullptr;
};

}  // namespace

TEST_F(DesktopFiles, TheLauncherClaimsOnlyItsOwnTypeAndValidates) {
    const QString entry = share("applications/tallowick.desktop");
    const QString text = readText(entry);
    ASSERT_FALSE(text.isEmpty());
    const QRegularExpressionMatch types =
        QRegularExpression("^MimeType=(.*)$", QRegularExpression::MultilineOption).match(text);
    ASSERT_TRUE(types.hasMatch());
    EXPECT_EQ(types.captured(1), "application/x-tallowick-trace;");
    EXPECT_FALSE(text.contains("application/json"));

    const QString validator = tool("desktop-file-validate");
    if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed";
    const Child::Finished checked = Child::run(validator, {entry});
    EXPECT_EQ(checked.status, 0) << said(checked).toStdString();
    EXPECT_EQ(said(checked).trimmed(), QString()) << "not even a hint";
}

TEST_F(DesktopFiles, TheIconComesAtEverySizeBesideTheScalableOne) {
    EXPECT_TRUE(QFile::exists(share("icons/hicolor/scalable/apps/tallowick.svg")));
    for (int size : {16, 32, 48, 128, 256}) {
        const QString path = share(QStringLiteral("icons/hicolor/%1x%1/apps/tallowick.png").arg(size));
        EXPECT_EQ(pngSize(path), std::pair(size, size)) << path.toStdString();
    }
}

TEST_F(DesktopFiles, TheMetainfoValidatesAndNamesThisVersion) {
    const QString metainfo = share("metainfo/dev.tallowick.Tallowick.metainfo.xml");
    const QString text = readText(metainfo);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.contains("<launchable type=\"desktop-id\">tallowick.desktop</launchable>"));
    EXPECT_TRUE(text.contains("<mediatype>application/x-tallowick-trace</mediatype>"));
    // The newest release stands first and is the program's own version.
    const QRegularExpressionMatch newest = QRegularExpression("<release version=\"([^\"]+)\"").match(text);
    ASSERT_TRUE(newest.hasMatch());
    EXPECT_EQ(newest.captured(1), TALLOWICK_PROJECT_VERSION);

    const QString validator = tool("appstreamcli");
    if (validator.isEmpty()) GTEST_SKIP() << "appstreamcli is not installed";
    // Offline: the check of the URLs in the file needs the network, which a build may lack.
    const Child::Finished checked = Child::run(validator, {"validate", "--no-net", "--explain", metainfo});
    EXPECT_EQ(checked.status, 0) << said(checked).toStdString();
    EXPECT_FALSE(said(checked).contains(QRegularExpression("^[EW]: ", QRegularExpression::MultilineOption)))
        << said(checked).toStdString();
}

// Without a refresh the desktop keeps reading its old caches: a .tallowick file would stay
// plain text with no program to open it.
TEST_F(DesktopFiles, TheInstallRefreshesTheDesktopsCaches) {
    if (tool("update-mime-database").isEmpty()) {
        SUCCEED() << "update-mime-database is not installed";
    } else {
        EXPECT_TRUE(QFile::exists(share("mime/mime.cache")));
        EXPECT_TRUE(readText(share("mime/globs2")).contains(":application/x-tallowick-trace:*.tallowick"));
        const QString type = readText(share("mime/application/x-tallowick-trace.xml"));
        EXPECT_TRUE(type.contains("<sub-class-of type=\"application/json\"/>")) << type.toStdString();
    }
    if (tool("update-desktop-database").isEmpty()) {
        SUCCEED() << "update-desktop-database is not installed";
    } else {
        const QString handlers = readText(share("applications/mimeinfo.cache"));
        EXPECT_TRUE(handlers.contains("\napplication/x-tallowick-trace=tallowick.desktop;")) << handlers.toStdString();
        EXPECT_FALSE(handlers.contains("application/json")) << handlers.toStdString();
    }
}

// A package build stages the files and leaves the caches to the machine it is installed on.
TEST_F(DesktopFiles, AStagedInstallLeavesTheCachesAlone) {
    QTemporaryDir stage;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DESTDIR", stage.path());
    const Child::Finished staged =
        Child::run(QStringLiteral(TALLOWICK_CMAKE), {"--install", TALLOWICK_BUILD_FOLDER, "--prefix", "/opt/tallowick"},
                   environment);
    ASSERT_EQ(staged.status, 0) << said(staged).toStdString();
    EXPECT_TRUE(QFile::exists(stage.filePath("opt/tallowick/share/mime/packages/tallowick.xml")));
    EXPECT_TRUE(QFile::exists(stage.filePath("opt/tallowick/share/applications/tallowick.desktop")));
    EXPECT_FALSE(QFile::exists(stage.filePath("opt/tallowick/share/mime/mime.cache")));
    EXPECT_FALSE(QFile::exists(stage.filePath("opt/tallowick/share/applications/mimeinfo.cache")));
}

#endif
