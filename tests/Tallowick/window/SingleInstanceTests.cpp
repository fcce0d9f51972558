/*
 * Checks that one copy of the program listens on a local socket and that later starts hand their
 * files to it. A start() that gives true means this copy runs on, listening or alone; false means
 * the files went to another copy. The tests go from argument parsing and message bytes to two
 * instances in one process, where events must run for anything to arrive. The last two tests cover
 * which folder may hold the socket and who may receive files, using a forked Listener; their cases
 * with a second user need root and are skipped otherwise.
 */
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "WindowSupport.hpp"
#include "window/SingleInstance.hpp"

using namespace testing_support;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    // Declared before path, whose initial value is taken from it. The folder and any socket in it
    // go away with the fixture.
    QTemporaryDir runtime;
    QString path = runtime.filePath("tallowick.socket");
};

}  // namespace

TEST(SingleInstanceArguments, FilesAreTheArgumentsThatAreNoOptions) {
    struct Case {
        QStringList arguments;
        QList<QUrl> files;
    };
    // The program name and options are dropped, and relative names are resolved against the given
    // folder: "../shared/a.tallowick" from /home/dev becomes /home/shared/a.tallowick. After "--"
    // even a name with leading dashes is a file. "a:b.json" looks like an address with the scheme
    // "a" but must count as a file.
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
    // The message itself contains line breaks, so a line break inside a file name must not be
    // mistaken for one of them.
    const QList<QUrl> files = {QUrl::fromLocalFile("/tmp/a b\nc.json"), QUrl("https://example.com/x?y=1")};
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode(files)), files);
    // An empty list is a proper message, sent by a start without files, and differs from empty
    // bytes, which are refused.
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode({})), QList<QUrl>());
    EXPECT_FALSE(SingleInstance::decode(""));
    EXPECT_FALSE(SingleInstance::decode("GET / HTTP/1.1\r\n"));
    // Cut short, as when the sender ends mid-write.
    const QByteArray whole = SingleInstance::encode(files);
    // One byte short, then only four characters past the first line break: both must be refused as
    // a whole rather than give fewer files.
    EXPECT_FALSE(SingleInstance::decode(whole.left(whole.size() - 1)));
    EXPECT_FALSE(SingleInstance::decode(whole.left(whole.indexOf('\n') + 5)));
}

TEST_F(SingleInstanceTest, ASecondStartHandsItsFilesToTheFirst) {
    SingleInstance first(path);
    // Nobody listens on the path yet, so this copy becomes the one that does.
    ASSERT_TRUE(first.start({}));
    EXPECT_TRUE(first.listening());
    // Set up before the second start so that no signal is missed.
    QSignalSpy opened(&first, &SingleInstance::opened);

    SingleInstance second(path);
    const QList<QUrl> files = {QUrl::fromLocalFile("/tmp/one.json"), QUrl::fromLocalFile("/tmp/two.tallowick")};
    EXPECT_FALSE(second.start(files));
    EXPECT_FALSE(second.listening());
    // Both copies live on this thread, so the first can emit only while events are being run.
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
    // The address was zeroed before, which supplies the terminating zero that is not copied here.
    // The path has to be shorter than sun_path.
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // Binding creates the socket file, and closing the descriptor does not remove it. Without a
    // listener, connections to it are refused.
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
    // Begins like a proper message and then runs past maxMessage.
    const QByteArray oversized = SingleInstance::encode({}) + QByteArray(SingleInstance::maxMessage + 1, 'a');
    const QByteArray cutShort = SingleInstance::encode({QUrl::fromLocalFile("/tmp/cut.json")}).chopped(2);
    for (const QByteArray& bytes : {QByteArray("not a hand-over\n"), cutShort, oversized}) {
        QLocalSocket socket;
        socket.connectToServer(path);
        ASSERT_TRUE(socket.waitForConnected(1000));
        socket.write(bytes);
        // The receiving end runs on this thread too: let it read while the bytes go out.
        waitUntil([&] {
            // Either all bytes are out or the receiver has hung up, which it may do before an
            // oversized message is complete. Waiting for the bytes alone could use up the whole
            // time limit.
            socket.flush();
            return socket.bytesToWrite() == 0 || socket.state() != QLocalSocket::ConnectedState;
        }, 5000);
        socket.disconnectFromServer();
        // Each connection is fully closed before the next opens, so the messages are judged one by
        // one.
        waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 5000);
    }
    // A proper hand-over after them still arrives, and it is the only one.
    EXPECT_FALSE(SingleInstance(path).start({QUrl::fromLocalFile("/tmp/last.json")}));
    ASSERT_TRUE(waitUntil([&] { return opened.count() >= 1; }, 5000));
    // Gives a wrongly accepted earlier message one more chance to show up before the count is
    // checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).value<QList<QUrl>>(), QList<QUrl>{QUrl::fromLocalFile("/tmp/last.json")});
}

TEST_F(SingleInstanceTest, TheRunningApplicationImportsAHandedOverFile) {
    Running running;
    SingleInstance first(path);
    ASSERT_TRUE(first.start({}));
    // Joins the two parts with the signal, so a hand-over reaches the application's own open().
    QObject::connect(&first, &SingleInstance::opened, running.app.get(), &TallowickApp::open);

    const QString file = runtime.filePath("shared.json");
    {
        // The inner block closes the file, and so writes it out, before its name is handed over.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(json(trace(traceId(77), 3))));
    }
    // Hidden first, so that being visible at the end can only come from the hand-over.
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
        // Well-formed JSON, but not a trace, so reading the file succeeds and the import still has
        // to fail.
        out.write("[{\"trace\": 1}]");
    }
    EXPECT_FALSE(SingleInstance(path).start({QUrl::fromLocalFile(file), QUrl("https://example.com/t.json")}));
    ASSERT_TRUE(waitUntil([&] { return running.session->error().has_value(); }, 5000));
    EXPECT_EQ(*running.session->error(), "Select one valid Tallowick trace under 8 MB.");
    // A failed import leaves the session on live traces.
    EXPECT_TRUE(running.session->isLive());
}

namespace {

// Holds the group as well, because a process that changes only its user keeps the rights of its
// old group.
struct Account {
    uid_t uid;
    gid_t gid;
};

// Another local user: nobody, when these tests run as root and so may become it.
std::optional<Account> anotherUser() {
    // Empty also when there is no such account or when it has user number 0, since that would not
    // be a different user. Callers must check before using the value.
    if (::geteuid() != 0) return std::nullopt;
    const passwd* entry = ::getpwnam("nobody");
    // The entry lies in storage owned by the C library and may be overwritten by a later lookup,
    // so the numbers are copied out.
    if (entry == nullptr || entry->pw_uid == 0) return std::nullopt;
    return Account{entry->pw_uid, entry->pw_gid};
}

bool isSocket(const QString& path) {
    struct stat info {};
    // lstat looks at the name itself, so a link that leads to a socket gives false.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// What a listener in a process of its own does before it waits: as this user or `as`, it
// makes `folder` open to everyone, binds `socket` (reachable by everyone), and plants a
// link at `link` to `folder`; each unless empty. With `endAtOnce` it ends at once and
// leaves its socket behind.
struct ListenerPlan {
    // Empty means that the process stays this user.
    std::optional<Account> as;
    QString folder;
    QString socket;
    QString link;
    bool endAtOnce = false;
};

// The other process. Between fork and exit it makes system calls only, since the test
// program has threads of Qt's.
class Listener {
public:
    // Returns only after the child has reported or ended, so with state 'R' the socket can be
    // connected to at once. A path that is too long, or a failed pipe or fork, leaves the state at
    // 0, which callers see as a failure.
    explicit Listener(const ListenerPlan& plan) {
        // Encoded before the fork because this allocates memory. In the child, an allocator lock
        // held by another thread at the moment of forking would never be released.
        const QByteArray folder = QFile::encodeName(plan.folder), socket = QFile::encodeName(plan.socket),
                         link = QFile::encodeName(plan.link);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An equal length is refused too, to keep room for the terminating zero.
        if (std::size_t(socket.size()) >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, socket.constData(), std::size_t(socket.size()));
        // The report pipe carries the state byte and then all bytes received. Nothing is ever
        // written to the control pipe; closing it is the signal to end.
        int report[2], control[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return;
        if (::pipe2(control, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        // The child gives up the parent's ends. If it kept the writing end of the control pipe, it
        // would never notice the parent closing its own.
        if (pid_ == 0) {
            ::close(report[0]);
            ::close(control[1]);
            listen(plan, folder.constData(), socket.constData(), link.constData(), address, report[1], control[0]);
        }
        ::close(report[1]);
        ::close(control[0]);
        // The parent has closed the child's ends by now, so reading gives 0 once the child is gone
        // instead of blocking forever.
        report_ = report[0];
        control_ = control[1];
        char state = 0;
        if (::read(report_, &state, 1) == 1) state_ = state;
    }
    // Ends and collects the child even when a test leaves early; after an earlier received() there
    // is nothing left to do.
    ~Listener() { (void)received(); }
    // A copy would close the same descriptors and wait for the same process twice.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // 'R' listening (or ended, with `endAtOnce`), 'S' cannot become the other user,
    // anything else: failed.
    char state() const { return state_; }

    // Ends the listener and gives every byte that reached it.
    QByteArray received() {
        // The closed pipe wakes the child's poll. It then empties its queue and exits, which ends
        // the read loop below.
        if (control_ >= 0) ::close(control_);
        control_ = -1;
        if (report_ >= 0) {
            char buffer[4096];
            // Reading to the end comes before waiting for the process: a child blocked on a full
            // pipe would never exit.
            for (ssize_t got; (got = ::read(report_, buffer, sizeof buffer)) > 0;) bytes_.append(buffer, got);
            ::close(report_);
            report_ = -1;
        }
        // The check matters because waitpid with -1 would wait for any child. Resetting the number
        // lets later calls just return the bytes kept.
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return bytes_;
    }

private:
    [[noreturn]] static void listen(const ListenerPlan& plan, const char* folder, const char* socket, const char* link,
                                    const sockaddr_un& address, int out, int control) {
        const auto say = [out](char state) { return ::write(out, &state, 1) == 1; };
        // The order is fixed: groups, then group, then user. Once the user has changed, root's
        // rights are gone and the other two calls would be refused.
        if (plan.as && (::setgroups(0, nullptr) != 0 || ::setgid(plan.as->gid) != 0 || ::setuid(plan.as->uid) != 0)) {
            say('S');
            ::_exit(0);
        }
        // The mode given to mkdir is cut down by the umask, so chmod sets it in full; with a umask
        // of 022 the folder would otherwise get 0755.
        if (*folder != '\0') {
            ::mkdir(folder, 0777);
            ::chmod(folder, 0777);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The steps run in this order because the socket's file must exist before its mode can be
        // changed. The link comes last, and the state is reported only after all of them.
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 8) != 0 || ::chmod(socket, 0777) != 0 || (*link != '\0' && ::symlink(folder, link) != 0)) {
            say('F');
            ::_exit(1);
        }
        say('R');
        // Exiting closes the descriptor but leaves the socket file, just as a crashed copy would.
        if (plan.endAtOnce) ::_exit(0);
        // Passes one connection's bytes on to the parent until the sender closes, an error occurs
        // or five seconds go by in silence, so an idle sender cannot hold up the test.
        const auto take = [out](int connection) {
            char buffer[4096];
            pollfd wait{connection, POLLIN, 0};
            for (ssize_t got; ::poll(&wait, 1, 5000) > 0 && (got = ::read(connection, buffer, sizeof buffer)) > 0;)
                if (::write(out, buffer, std::size_t(got)) != got) break;
            ::close(connection);
        };
        // A hang-up on the control pipe is reported in revents even though only POLLIN is asked
        // for.
        pollfd waits[2] = {{fd, POLLIN, 0}, {control, POLLIN, 0}};
        // Ends when the parent closes the control pipe, also by dying, or after 30 seconds without
        // any event, so no process is left behind.
        while (::poll(waits, 2, 30000) > 0 && waits[1].revents == 0) {
            if ((waits[0].revents & POLLIN) != 0) {
                const int connection = ::accept(fd, nullptr, nullptr);
                if (connection >= 0) take(connection);
            }
        }
        // What still waits in the queue arrived too.
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        // Non-blocking by now, so accept fails once the queue is empty. Without this pass, a start
        // that connected just before the end would go unnoticed, and tests expecting no bytes
        // would pass wrongly.
        for (int connection; (connection = ::accept(fd, nullptr, nullptr)) >= 0;) take(connection);
        ::_exit(0);
    }

    // -1 means there is no process or descriptor, which makes received() skip that step.
    pid_t pid_ = -1;
    int report_ = -1;
    int control_ = -1;
    char state_ = 0;
    QByteArray bytes_;
};

// A temporary folder as the system's is: anyone may make an entry, only its owner remove it.
struct SharedTemporary {
    // QTemporaryDir makes a folder for its owner alone, so it is opened here; the leading 1 is the
    // sticky bit that keeps others from removing entries.
    SharedTemporary() { ::chmod(QFile::encodeName(root.path()).constData(), 01777); }
    // The members below build on one another, so their order must stay. For user 1000, own ends in
    // "tallowick-1000".
    QTemporaryDir root;
    QString path = root.path();
    // The folder a start of this user makes and uses when there is no runtime folder.
    QString own = QDir(path).filePath(QStringLiteral("tallowick-%1").arg(::geteuid()));
    QString socket = QDir(own).filePath(QStringLiteral("tallowick.socket"));
    // Another user's folder.
    QString theirs = QDir(path).filePath(QStringLiteral("theirs"));
    QString theirSocket = QDir(theirs).filePath(QStringLiteral("tallowick.socket"));
};

}  // namespace

// The cases of this user alone, and those that need a second user (run as root only).
class SingleInstanceUsers : public ::testing::TestWithParam<bool> {
protected:
    bool anotherUsersCases() const { return GetParam(); }
    void SetUp() override {
        // Skipping here keeps the test body from running at all.
        if (anotherUsersCases() && !anotherUser()) GTEST_SKIP() << "only root can act as a second user";
    }
};

// Gives one run with false and one with true. The names make a skipped second run recognisable in
// the results.
INSTANTIATE_TEST_SUITE_P(SingleInstance, SingleInstanceUsers, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AnotherUser" : "ThisUserAlone";
                         });

TEST_P(SingleInstanceUsers, TheSocketLivesOnlyInAFolderOfTheUsersAlone) {
    // A runtime folder that does not qualify leads to the user's own folder in the temporary one.
    // If that does not qualify either, there is no further choice and the path is empty.
    enum class Expect { runtime, own, none };
    struct Case {
        const char* description;
        // Makes what the case needs and gives the runtime folder as Qt would name it.
        std::function<QString(const QString& runtime, const SharedTemporary&)> arrange;
        Expect expect;
        bool needsAnotherUser = false;
    };
    // chmod follows because the umask may take bits away from mkdir's mode, and the cases depend
    // on the exact one.
    const auto make = [](const QString& folder, mode_t mode) {
        ::mkdir(QFile::encodeName(folder).constData(), mode);
        ::chmod(QFile::encodeName(folder).constData(), mode);
    };
    // A failed ASSERT leaves only this lambda, so the loop below wraps the whole arrangement in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    const auto giveAway = [](const QString& path) {
        const std::optional<Account> other = anotherUser();
        ASSERT_TRUE(other);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), other->uid, other->gid), 0);
    };
    const auto link = [](const QString& target, const QString& name) {
        ASSERT_TRUE(QFile::link(target, name));
    };
    // The runtime cases vary one property at a time: presence, mode, being a link, owner. The last
    // four spoil the own folder while no runtime folder is given.
    const std::vector<Case> cases = {
        {"a private runtime folder",
         [&](const QString& r, const SharedTemporary&) {
             make(r, 0700);
             return r;
         },
         Expect::runtime},
        {"no runtime folder", [](const QString&, const SharedTemporary&) { return QString(); }, Expect::own},
        {"a runtime folder that is not there", [](const QString& r, const SharedTemporary&) { return r; }, Expect::own},
        {"a runtime folder others may enter",
         [&](const QString& r, const SharedTemporary&) {
             make(r, 0755);
             return r;
         },
         Expect::own},
        {"a runtime folder others may write",
         [&](const QString& r, const SharedTemporary&) {
             make(r, 0777);
             return r;
         },
         Expect::own},
        {"a link to a private runtime folder",
         [&](const QString& r, const SharedTemporary& t) {
             make(t.path + "/elsewhere", 0700);
             link(t.path + "/elsewhere", r);
             return r;
         },
         Expect::own},
        {"another user's runtime folder",
         [&](const QString& r, const SharedTemporary&) {
             make(r, 0700);
             giveAway(r);
             return r;
         },
         Expect::own, true},
        {"an own folder left open to others",
         [&](const QString&, const SharedTemporary& t) {
             make(t.own, 0755);
             return QString();
         },
         Expect::none},
        {"a link planted in the own folder's place",
         [&](const QString&, const SharedTemporary& t) {
             make(t.theirs, 0700);
             link(t.theirs, t.own);
             return QString();
         },
         Expect::none},
        {"a file in the own folder's place",
         [](const QString&, const SharedTemporary& t) {
             QFile file(t.own);
             // EXPECT rather than ASSERT, since ASSERT returns without a value and this lambda has
             // to give a string.
             EXPECT_TRUE(file.open(QIODevice::WriteOnly));
             return QString();
         },
         Expect::none},
        {"another user's folder in the own folder's place",
         [&](const QString&, const SharedTemporary& t) {
             make(t.own, 0700);
             giveAway(t.own);
             return QString();
         },
         Expect::none, true},
    };
    for (const Case& c : cases) {
        // Each run takes only its own half, so skipping the second-user run does not hide the
        // others.
        if (c.needsAnotherUser != anotherUsersCases()) continue;
        SCOPED_TRACE(c.description);
        // A new folder for each case, so nothing planted by one case affects the next.
        SharedTemporary temporary;
        const QString runtime = QDir(temporary.path).filePath(QStringLiteral("runtime"));
        QString given;
        ASSERT_NO_FATAL_FAILURE(given = c.arrange(runtime, temporary));
        // This call does more than name a path: where the own folder is chosen, it also has to
        // create it, as checked below.
        const QString chosen = SingleInstance::defaultPath(given, temporary.path);
        switch (c.expect) {
            case Expect::runtime: EXPECT_EQ(chosen, runtime + "/tallowick.socket"); break;
            case Expect::own: {
                EXPECT_EQ(chosen, temporary.socket);
                struct stat info {};
                ASSERT_EQ(::lstat(QFile::encodeName(temporary.own).constData(), &info), 0);
                EXPECT_TRUE(S_ISDIR(info.st_mode));
                // The mask drops the file type and keeps the special bits, so the mode must be
                // exactly 0700.
                EXPECT_EQ(info.st_mode & 07777, 0700u);
                EXPECT_EQ(info.st_uid, ::geteuid());
                break;
            }
            case Expect::none: {
                EXPECT_EQ(chosen, QString());
                // Such a folder is not repaired or used: a start runs on alone.
                SingleInstance instance(temporary.socket);
                // Gives true without listening: the program still starts, but later starts cannot
                // hand anything to it.
                EXPECT_TRUE(instance.start({QUrl::fromLocalFile("/tmp/private.json")}));
                EXPECT_FALSE(instance.listening());
                EXPECT_FALSE(QFileInfo::exists(temporary.socket));
                break;
            }
        }
    }
}

TEST_P(SingleInstanceUsers, AHandOverGoesOnlyToARunningCopyOfTheSameUser) {
    // handsOver means start() gives false. The other two give true and differ in whether this copy
    // listens afterwards.
    enum class Outcome { handsOver, runsAsTheRunningCopy, runsAlone };
    struct Case {
        const char* description;
        bool foreign;      // the other process belongs to another user
        bool folderFirst;  // this user's own folder exists before the other process starts
        std::function<ListenerPlan(const SharedTemporary&)> plan;
        // What else is in place before the start.
        std::function<void(const SharedTemporary&)> then;
        Outcome outcome;
        bool theirsStays = false;  // the other user's socket, reached through a link, stays
    };
    // The fields of a plan are, in order, the user, the folder to make, the socket, the link and
    // whether to end at once. Empty ones are left out of the child's work.
    const std::vector<Case> cases = {
        {"this user's running copy, in another process", false, true,
         [](const SharedTemporary& t) { return ListenerPlan{{}, {}, t.socket, {}, false}; }, {}, Outcome::handsOver},
        {"a socket left behind by a copy that ended", false, true,
         [](const SharedTemporary& t) { return ListenerPlan{{}, {}, t.socket, {}, true}; }, {},
         Outcome::runsAsTheRunningCopy},
        {"no runtime folder, another user listening where the socket used to be", true, false,
         [](const SharedTemporary& t) {
             // This listener sits directly in the shared folder, outside the user's own one, so
             // the start must not contact it.
             return ListenerPlan{anotherUser(), {}, QDir(t.path).filePath("tallowick.socket"), {}, false};
         },
         {}, Outcome::runsAsTheRunningCopy},
        {"another user made this user's folder first and listens in it", true, false,
         [](const SharedTemporary& t) { return ListenerPlan{anotherUser(), t.own, t.socket, {}, false}; }, {},
         Outcome::runsAlone},
        {"another user planted a link to its folder in this user's folder's place", true, false,
         [](const SharedTemporary& t) {
             return ListenerPlan{anotherUser(), t.theirs, t.theirSocket, t.own, false};
         },
         {}, Outcome::runsAlone, true},
        {"a link in the socket's place leads to another user's listener", true, true,
         [](const SharedTemporary& t) { return ListenerPlan{anotherUser(), t.theirs, t.theirSocket, {}, false}; },
         [](const SharedTemporary& t) { ASSERT_TRUE(QFile::link(t.theirSocket, t.socket)); },
         Outcome::runsAsTheRunningCopy, true},
        {"another user's listener on the socket's path itself", true, true,
         [](const SharedTemporary& t) { return ListenerPlan{anotherUser(), t.theirs, t.theirSocket, {}, false}; },
         [](const SharedTemporary& t) {
             // Renaming keeps the listener attached, so connections to the new name would reach
             // it. Only the socket's owner tells that it belongs to someone else.
             ASSERT_EQ(::rename(QFile::encodeName(t.theirSocket).constData(), QFile::encodeName(t.socket).constData()),
                       0);
         },
         Outcome::runsAsTheRunningCopy},
    };
    const QList<QUrl> files = {QUrl::fromLocalFile("/home/dev/payroll.tallowick")};
    for (const Case& c : cases) {
        if (c.foreign != anotherUsersCases()) continue;
        SCOPED_TRACE(c.description);
        SharedTemporary temporary;
        if (c.folderFirst) {
            // Called for its effect too: it creates this user's folder before the other process
            // can take the name.
            ASSERT_EQ(SingleInstance::defaultPath({}, temporary.path), temporary.socket);
        }
        const ListenerPlan plan = c.plan(temporary);
        // Declared after the temporary folder, so the child has ended before that folder is
        // removed.
        Listener listener(plan);
        // Leaves the whole test, not just this case, since every case of this run needs the other
        // user.
        if (listener.state() == 'S') GTEST_SKIP() << "this system lets root not become another user";
        ASSERT_EQ(listener.state(), 'R');
        // Waits until the child is gone, so the start is certain to meet a socket without a
        // listener.
        if (plan.endAtOnce) (void)listener.received();
        if (c.then) {
            // Comes after the listener has reported, because these steps rename or link to the
            // socket it made.
            ASSERT_NO_FATAL_FAILURE(c.then(temporary));
        }

        // Where a start of this user looks, and the socket there: its own check holds too.
        EXPECT_EQ(SingleInstance::defaultPath({}, temporary.path),
                  c.outcome == Outcome::runsAlone ? QString() : temporary.socket);
        // The path is given directly even where defaultPath() refused it, so start() has to judge
        // the folder and the socket by itself.
        SingleInstance start(temporary.socket);
        const bool runsOn = start.start(files);
        // Collected only after the start has decided, because this call also ends the listener.
        const QByteArray received = listener.received();
        switch (c.outcome) {
            case Outcome::handsOver:
                EXPECT_FALSE(runsOn);
                // The exact bytes are compared, so nothing may be sent before or after the
                // message.
                EXPECT_EQ(received, SingleInstance::encode(files));
                break;
            case Outcome::runsAsTheRunningCopy:
                EXPECT_TRUE(runsOn);
                EXPECT_TRUE(start.listening());
                // Not even part of a message may reach another user; the text is printed if
                // something did.
                EXPECT_TRUE(received.isEmpty()) << received.toStdString();
                // The name now holds this copy's own socket, not a link.
                EXPECT_TRUE(isSocket(temporary.socket));
                break;
            case Outcome::runsAlone:
                EXPECT_TRUE(runsOn);
                // The folder is not this user's alone, so no socket may be opened there either.
                EXPECT_FALSE(start.listening());
                EXPECT_TRUE(received.isEmpty()) << received.toStdString();
                break;
        }
        // What a link leads to is never removed through it.
        if (c.theirsStays) {
            // Looks at the other user's own path, where the socket must still exist after the link
            // was refused or replaced.
            EXPECT_TRUE(isSocket(temporary.theirSocket));
        }
    }
}
