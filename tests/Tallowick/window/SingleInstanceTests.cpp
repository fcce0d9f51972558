#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>

#include "WindowSupport.hpp"
#include "window/SingleInstance.hpp"

using namespace testing_support;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    QTemporaryDir runtime;
    QString path = runtime.filePath("tallowick.socket");
};

}  // namespace

TEST(SingleInstanceArguments, FilesAreTheArgumentsThatAreNoOptions) {
    struct Case {
        QStringList arguments;
        QList<QUrl> files;
    };
    const std::vector<Case> cases = {
        {{"tallowick"}, {}},
        {{"tallowick", "--sample"}, {}},
        {{"tallowick", "trace.json"}, {QUrl::fromLocalFile("/home/dev/trace.json")}},
        {{"tallowick", "../shared/a.tallowick", "--sample", "/tmp/b.json"},
         {QUrl::fromLocalFile("/home/shared/a.tallowick"), QUrl::fromLocalFile("/tmp/b.json")}},
        {{"tallowick", "file:///tmp/with%20space.json"}, {QUrl("file:///tmp/with%20space.json")}},
        {{"tallowick", "https://example.com/t.json"}, {QUrl("https://example.com/t.json")}},
        {{"tallowick", "--", "--odd-name.json"}, {QUrl::fromLocalFile("/home/dev/--odd-name.json")}},
        {{"tallowick", "a:b.json"}, {QUrl::fromLocalFile("/home/dev/a:b.json")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SingleInstance::fileArguments(c.arguments, "/home/dev"), c.files) << c.arguments.join(' ').toStdString();
}

TEST(SingleInstanceMessage, RoundTripsAndRefusesOtherBytes) {
    const QList<QUrl> files = {QUrl::fromLocalFile("/tmp/a b\nc.json"), QUrl("https://example.com/x?y=1")};
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode(files)), files);
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode({})), QList<QUrl>());
    EXPECT_FALSE(SingleInstance::decode(""));
    EXPECT_FALSE(SingleInstance::decode("GET / HTTP/1.1\r\n"));
    // Cut short, as when the sender ends mid-write.
    const QByteArray whole = SingleInstance::encode(files);
    EXPECT_FALSE(SingleInstance::decode(whole.left(whole.size() - 1)));
    EXPECT_FALSE(SingleInstance::decode(whole.left(whole.indexOf('\n') + 5)));
}

TEST_F(SingleInstanceTest, ASecondStartHandsItsFilesToTheFirst) {
    SingleInstance first(path);
    ASSERT_TRUE(first.start({}));
    EXPECT_TRUE(first.listening());
    QSignalSpy opened(&first, &SingleInstance::opened);

    SingleInstance second(path);
    const QList<QUrl> files = {QUrl::fromLocalFile("/tmp/one.json"), QUrl::fromLocalFile("/tmp/two.tallowick")};
    EXPECT_FALSE(second.start(files));
    EXPECT_FALSE(second.listening());
    ASSERT_TRUE(waitUntil([&] { return opened.count() == 1; }, 5000));
    EXPECT_EQ(opened.at(0).at(0).value<QList<QUrl>>(), files);

    // A start with no file only brings the first copy forward.
    EXPECT_FALSE(SingleInstance(path).start({}));
    ASSERT_TRUE(waitUntil([&] { return opened.count() == 2; }, 5000));
    EXPECT_TRUE(opened.at(1).at(0).value<QList<QUrl>>().isEmpty());
}

TEST_F(SingleInstanceTest, TakesOverASocketLeftByACopyThatEnded) {
    // A socket file that nobody listens on any more, as a crash leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));

    SingleInstance instance(path);
    EXPECT_TRUE(instance.start({}));
    EXPECT_TRUE(instance.listening());
}

TEST_F(SingleInstanceTest, DropsWhatIsNoHandOver) {
    SingleInstance first(path);
    ASSERT_TRUE(first.start({}));
    QSignalSpy opened(&first, &SingleInstance::opened);
    const QByteArray oversized = SingleInstance::encode({}) + QByteArray(SingleInstance::maxMessage + 1, 'a');
    const QByteArray cutShort = SingleInstance::encode({QUrl::fromLocalFile("/tmp/cut.json")}).chopped(2);
    for (const QByteArray& bytes : {QByteArray("not a hand-over\n"), cutShort, oversized}) {
        QLocalSocket socket;
        socket.connectToServer(path);
        ASSERT_TRUE(socket.waitForConnected(1000));
        socket.write(bytes);
        // The receiving end runs on this thread too: let it read while the bytes go out.
        waitUntil([&] {
            socket.flush();
            return socket.bytesToWrite() == 0 || socket.state() != QLocalSocket::ConnectedState;
        }, 5000);
        socket.disconnectFromServer();
        waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 5000);
    }
    // A proper hand-over after them still arrives, and it is the only one.
    EXPECT_FALSE(SingleInstance(path).start({QUrl::fromLocalFile("/tmp/last.json")}));
    ASSERT_TRUE(waitUntil([&] { return opened.count() >= 1; }, 5000));
    QCoreApplication::processEvents();
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).value<QList<QUrl>>(), QList<QUrl>{QUrl::fromLocalFile("/tmp/last.json")});
}

TEST_F(SingleInstanceTest, TheRunningApplicationImportsAHandedOverFile) {
    Running running;
    SingleInstance first(path);
    ASSERT_TRUE(first.start({}));
    QObject::connect(&first, &SingleInstance::opened, running.app.get(), &TallowickApp::open);

    const QString file = runtime.filePath("shared.json");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(json(trace(traceId(77), 3))));
    }
    running.window().hide();
    EXPECT_FALSE(SingleInstance(path).start({QUrl::fromLocalFile(file)}));
    ASSERT_TRUE(waitUntil([&] { return running.session->imported().has_value(); }, 5000));
    EXPECT_EQ(running.session->imported()->id(), traceId(77));
    EXPECT_EQ(running.session->mode(), "Shared trace");
    // The window comes back for it.
    EXPECT_TRUE(running.window().isVisible());
}

TEST_F(SingleInstanceTest, AHandedOverFileThatFailsShowsTheTransferMessage) {
    Running running;
    SingleInstance first(path);
    ASSERT_TRUE(first.start({}));
    QObject::connect(&first, &SingleInstance::opened, running.app.get(), &TallowickApp::open);
    const QString file = runtime.filePath("broken.tallowick");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("[{\"trace\": 1}]");
    }
    EXPECT_FALSE(SingleInstance(path).start({QUrl::fromLocalFile(file), QUrl("https://example.com/t.json")}));
    ASSERT_TRUE(waitUntil([&] { return running.session->error().has_value(); }, 5000));
    EXPECT_EQ(*running.session->error(), "Select one valid Tallowick trace under 8 MB.");
    EXPECT_TRUE(running.session->isLive());
}
