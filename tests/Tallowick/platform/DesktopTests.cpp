// The desktop's URL handlers, opener and file manager, with stand-in tools and a private bus.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include "PrivateBus.hpp"
#include "platform/Desktop.hpp"

using namespace testing_support;

namespace {

// A tool that writes its arguments, one a line, to a log and then runs `body`.
QString stubTool(const QTemporaryDir& dir, const QString& name, const QString& body) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // Each run overwrites the log, so it shows the latest call only. Both places are filled in one
    // pass, and the quotes around the log's path let stub names contain spaces.
    file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.log'\n%2\n").arg(path, body).toUtf8());
    file.close();
    // The script is started as a program, so it needs the execute bit, and it must be closed first
    // so that its text is on disk.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A tool that has not run gives an empty list, which lets a test poll this until the log appears.
// Empty arguments are dropped along with the last line break.
QStringList logged(const QString& tool) {
    QFile file(tool + ".log");
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Answers ShowItems the way a file manager does and keeps what it was asked to show.
class FileManager : public QDBusVirtualObject {
public:
    explicit FileManager(QDBusConnection bus) : bus_(bus) {
        // The object goes up before the name is claimed, so a caller that finds the service also
        // finds something to answer it. If the first step fails, the name is not claimed.
        registered_ = bus_.registerVirtualObject("/org/freedesktop/FileManager1", this) &&
                      bus_.registerService("org.freedesktop.FileManager1");
    }
    ~FileManager() override {
        bus_.unregisterService("org.freedesktop.FileManager1");
        bus_.unregisterObject("/org/freedesktop/FileManager1");
    }
    bool registered() const { return registered_; }
    // One entry for each ShowItems call, holding the URLs of that call.
    std::vector<QStringList> shown;

    QString introspect(const QString&) const override { return {}; }
    // Returning false leaves a message unhandled. For ShowItems the empty reply matters as much as
    // the record, since it tells the caller that the call succeeded.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != "org.freedesktop.FileManager1" || message.member() != "ShowItems") return false;
        shown.push_back(message.arguments().value(0).toStringList());
        return connection.send(message.createReply());
    }

private:
    QDBusConnection bus_;
    bool registered_ = false;
};

// The system desktop, keeping the URLs it hands on as it hands them: whether a folder was
// opened shows at once, not when the opener gets round to it.
class RecordingDesktop : public SystemDesktop {
public:
    using SystemDesktop::SystemDesktop;
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return SystemDesktop::open(url);
    }
    std::vector<QUrl> opened;
};

// Each test gets its own bus and its own directory of stub tools. The folder's name holds a space
// and a '#', both of which must be encoded in a URL: "my shop #1" becomes "my%20shop%20%231". The
// folder is created, but Order.php is just a path.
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
    // The scheme is looked up as a MIME type, so "cursor" is asked for as
    // "x-scheme-handler/cursor".
    EXPECT_EQ(logged(named), QStringList({"query", "default", "x-scheme-handler/cursor"}));

    // Three ways to have no handler: the lookup prints nothing, it prints a name but exits with 3,
    // or it cannot be started. Output counts only together with a clean exit.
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
    // DecodedMode takes the path literally. The '#' stays part of the path instead of starting a
    // fragment, and is encoded when the URL is written out.
    url.setPath(file + ":9", QUrl::DecodedMode);
    EXPECT_TRUE(desktop.open(url));
    // The opener is a process of its own and may write its log after open() has returned, so the
    // log is polled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logged(opener).isEmpty(); }, 10000));
    EXPECT_EQ(logged(opener), QStringList{url.toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(logged(opener).front().contains("my%20shop%20%231"));

    // An opener that cannot be started is reported by the return value.
    EXPECT_FALSE(SystemDesktop(bus.connect(), "true", tools.filePath("absent")).open(url));
}

TEST_F(DesktopTest, RevealAsksTheFileManagerToShowTheFile) {
    FileManager manager(bus.connect());
    ASSERT_TRUE(manager.registered());
    const QString opener = stubTool(tools, "opener", "true");
    // The lookup names a folder handler and the opener exists, so opening the folder would work
    // here too. The test thus shows that the file manager is preferred.
    RecordingDesktop desktop(bus.connect(), stubTool(tools, "folders", "echo files.desktop"), opener);
    std::optional<Desktop::Revealed> revealed;
    desktop.reveal(file, [&](Desktop::Revealed how) { revealed = how; });
    // The wait runs the event loop, which delivers the call to the manager in this same process
    // and then brings its reply back to reveal().
    ASSERT_TRUE(QTest::qWaitFor([&] { return revealed.has_value(); }, 10000));
    EXPECT_EQ(*revealed, Desktop::Revealed::selected);
    ASSERT_EQ(manager.shown.size(), 1u);
    EXPECT_EQ(manager.shown.front(), QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(desktop.opened.empty()) << "the folder is not opened as well";
}

// Without a file manager on the bus the folder is opened, but only where the desktop
// names something that shows folders and the opener is installed; otherwise the caller
// learns that nothing showed the file.
TEST_F(DesktopTest, WithoutAFileManagerTheFolderIsOpenedOnlyWhereSomethingShowsIt) {
    struct Case {
        const char* name;
        const char* mimeAnswer;  // the body of the lookup stub; nullptr: no lookup tool
        bool opener;
        Desktop::Revealed expected;
    };
    // The folder counts as opened only when both halves are there, a named handler and an opener.
    // The other rows each take one of them away.
    const Case cases[] = {
        {"a folder handler", "echo files.desktop", true, Desktop::Revealed::folderOpened},
        {"no folder handler", "true", true, Desktop::Revealed::failed},
        {"no lookup tool", nullptr, true, Desktop::Revealed::failed},
        {"no opener", "echo files.desktop", false, Desktop::Revealed::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stub names include the case's name, so a log left by an earlier case cannot be mistaken
        // for this one's.
        const QString mime = c.mimeAnswer ? stubTool(tools, QString("mime-") + c.name, c.mimeAnswer)
                                          : tools.filePath("absent-mime");
        const QString opener = c.opener ? stubTool(tools, QString("opener-") + c.name, "true")
                                        : tools.filePath("absent-opener");
        RecordingDesktop desktop(bus.connect(), mime, opener);
        std::optional<Desktop::Revealed> revealed;
        desktop.reveal(file, [&](Desktop::Revealed how) { revealed = how; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return revealed.has_value(); }, 10000));
        EXPECT_EQ(*revealed, c.expected);
        // The lookup is asked about folders even in the row without an opener. Where there is no
        // lookup tool there is no log to compare.
        if (c.mimeAnswer) {
            EXPECT_EQ(logged(mime), QStringList({"query", "default", "inode/directory"}));
        }
        if (c.expected == Desktop::Revealed::folderOpened) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !logged(opener).isEmpty(); }, 10000));
            EXPECT_EQ(logged(opener), QStringList{QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)});
        } else if (c.opener) {
            // The row without an opener is left out, because RecordingDesktop notes a URL before
            // the opener is tried and so may hold a failed attempt.
            EXPECT_TRUE(desktop.opened.empty()) << "nothing is handed a folder it cannot show";
        }
    }
}
