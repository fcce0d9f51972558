// The desktop's URL handlers, opener and file manager, with stand-in tools and a private bus.
#include <gtest/gtest.h>

#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "PrivateBus.hpp"
#include "platform/Desktop.hpp"

using namespace testing_support;

namespace {

// A tool that writes its arguments, one a line, to a log and then runs `body`.
QString stubTool(const QTemporaryDir& dir, const QString& name, const QString& body) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.log'\n%2\n").arg(path, body).toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList logged(const QString& tool) {
    QFile file(tool + ".log");
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Answers ShowItems the way a file manager does and keeps what it was asked to show.
class FileManager : public QDBusVirtualObject {
public:
    explicit FileManager(QDBusConnection bus) : bus_(bus) {
        registered_ = bus_.registerVirtualObject("/org/freedesktop/FileManager1", this) &&
                      bus_.registerService("org.freedesktop.FileManager1");
    }
    ~FileManager() override {
        bus_.unregisterService("org.freedesktop.FileManager1");
        bus_.unregisterObject("/org/freedesktop/FileManager1");
    }
    bool registered() const { return registered_; }
    std::vector<QStringList> shown;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != "org.freedesktop.FileManager1" || message.member() != "ShowItems") return false;
        shown.push_back(message.arguments().value(0).toStringList());
        return connection.send(message.createReply());
    }

private:
    QDBusConnection bus_;
    bool registered_ = false;
};

// The system desktop with its opener replaced by a list, so that an opened folder shows at
// once; the file manager has answered once the watcher of its call is gone.
class RecordingDesktop : public SystemDesktop {
public:
    explicit RecordingDesktop(QDBusConnection bus) : SystemDesktop(bus, "true", "true") {}
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
    bool answered() const { return findChildren<QDBusPendingCallWatcher*>().isEmpty(); }
    std::vector<QUrl> opened;
};

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.running()) << "dbus-daemon did not start";
        folder = tools.filePath("my shop #1");
        QDir().mkpath(folder);
        file = folder + "/Order.php";
    }
    PrivateBus bus;
    QTemporaryDir tools;
    QString folder;
    QString file;
};

}  // namespace

TEST_F(DesktopTest, AHandlerCountsOnlyWhenTheLookupNamesOne) {
    const QUrl url("cursor://file/tmp/a.php:1");
    const QString named = stubTool(tools, "named", "echo cursor.desktop");
    EXPECT_TRUE(SystemDesktop(bus.connect(), named, "true").handles(url));
    EXPECT_EQ(logged(named), QStringList({"query", "default", "x-scheme-handler/cursor"}));

    EXPECT_FALSE(SystemDesktop(bus.connect(), stubTool(tools, "silent", "true"), "true").handles(url));
    EXPECT_FALSE(SystemDesktop(bus.connect(), stubTool(tools, "failing", "echo x.desktop; exit 3"), "true").handles(url));
    EXPECT_FALSE(SystemDesktop(bus.connect(), tools.filePath("absent"), "true").handles(url));
}

TEST_F(DesktopTest, OpeningHandsTheEncodedUrlToTheOpener) {
    const QString opener = stubTool(tools, "opener", "true");
    SystemDesktop desktop(bus.connect(), "true", opener);
    QUrl url;
    url.setScheme("vscode");
    url.setHost("file");
    url.setPath(file + ":9", QUrl::DecodedMode);
    EXPECT_TRUE(desktop.open(url));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logged(opener).isEmpty(); }, 10000));
    EXPECT_EQ(logged(opener), QStringList{url.toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(logged(opener).front().contains("my%20shop%20%231"));

    EXPECT_FALSE(SystemDesktop(bus.connect(), "true", tools.filePath("absent")).open(url));
}

TEST_F(DesktopTest, RevealAsksTheFileManagerToShowTheFile) {
    FileManager manager(bus.connect());
    ASSERT_TRUE(manager.registered());
    RecordingDesktop desktop(bus.connect());
    desktop.reveal(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.answered(); }, 10000));
    ASSERT_EQ(manager.shown.size(), 1u);
    EXPECT_EQ(manager.shown.front(), QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(desktop.opened.empty()) << "the folder is not opened as well";
}

TEST_F(DesktopTest, WithoutAFileManagerTheFolderIsOpened) {
    const QString opener = stubTool(tools, "opener", "true");
    SystemDesktop desktop(bus.connect(), "true", opener);
    desktop.reveal(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logged(opener).isEmpty(); }, 10000));
    EXPECT_EQ(logged(opener), QStringList{QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)});
}
