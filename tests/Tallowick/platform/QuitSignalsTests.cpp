// Quitting on a signal, tried on real processes: a copy of this test program that only
// runs an event loop, and the application itself right after a capture.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/QuitSignals.hpp"
#include "tests/Network.hpp"
#include "tests/Tallowick/shell/Datagrams.hpp"

namespace {

constexpr char childCase[] = "TALLOWICK_QUIT_SIGNALS_CHILD";

// The child: the handlers and an event loop, nothing else. "slow" stands for a last flush
// that takes long, during which a second signal must end the process.
class QuitChild : public ::testing::Environment {
public:
    void SetUp() override {
        const QString job = qEnvironmentVariable(childCase);
        if (job.isEmpty()) return;
        if (!QuitSignals::install()) std::_Exit(2);
        // Ready only once the loop runs: a signal that comes before it may wait, under a
        // sanitizer, for a point that never comes.
        QTimer::singleShot(0, [] {
            std::printf("ready\n");
            std::fflush(stdout);
        });
        QCoreApplication::exec();
        std::printf("quit\n");
        std::fflush(stdout);
        if (job == "slow") std::this_thread::sleep_for(std::chrono::seconds(30));
        std::_Exit(0);
    }
};

[[maybe_unused]] const auto* const childEnvironment = ::testing::AddGlobalTestEnvironment(new QuitChild);

bool waitFor(QProcess& process, const QByteArray& line, QByteArray& output) {
    const QDeadlineTimer patience(30000);
    while (!output.contains(line + "\n") && !patience.hasExpired()) {
        if (!process.waitForReadyRead(int(std::max<qint64>(1, patience.remainingTime())))) break;
        output += process.readAll();
    }
    return output.contains(line + "\n");
}

void startChild(QProcess& child, const QString& job) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childCase, job);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Any one quick test: the environment above takes over before it runs.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=UpdatesShared.*"});
}

const char* name(int signal) { return signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP"; }

}  // namespace

TEST(QuitSignals, EachQuitsTheEventLoop) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        QProcess child;
        startChild(child, "quick");
        QByteArray output;
        ASSERT_TRUE(waitFor(child, "ready", output)) << name(signal) << output.toStdString();
        ::kill(pid_t(child.processId()), signal);
        ASSERT_TRUE(child.waitForFinished(30000)) << name(signal);
        output += child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << name(signal);
        EXPECT_EQ(child.exitCode(), 0) << name(signal);
        EXPECT_TRUE(output.contains("quit\n")) << name(signal) << output.toStdString();
    }
}

TEST(QuitSignals, ASecondSignalWhileQuittingEndsAtOnce) {
    QProcess child;
    startChild(child, "slow");
    QByteArray output;
    ASSERT_TRUE(waitFor(child, "ready", output)) << output.toStdString();
    ::kill(pid_t(child.processId()), SIGTERM);
    ASSERT_TRUE(waitFor(child, "quit", output)) << output.toStdString();
    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(child.processId()), SIGINT);
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_LT(ending.elapsed(), 10000);  // not the 30 seconds of the slow quit
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
}

#ifdef TALLOWICK_PROGRAM

namespace {

constexpr quint16 port = 49173;

// What waits in the receive queue of the UDP socket bound to the port, from the kernel's
// table of this network: nothing once the receiver has read every datagram sent.
std::optional<long> waiting(quint16 bound) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    char local[16];
    std::snprintf(local, sizeof local, ":%04X", unsigned(bound));
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues;
        fields >> slot >> address >> remote >> state >> queues;
        if (address.size() > 5 && address.compare(address.size() - 5, 5, local) == 0)
            return std::strtol(queues.substr(queues.find(':') + 1).c_str(), nullptr, 16);
    }
    return std::nullopt;
}

// Whether the archive below `home` holds the trace; read-only, so that it can be asked
// while the application writes it.
bool archived(const QString& home, const std::string& id) {
    QDirIterator it(home, {"Traces.sqlite"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    if (!it.hasNext()) return false;
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(it.next());
    bool found = false;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM traces WHERE id = ?", -1, &query, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(query, 1, id.c_str(), int(id.size()), SQLITE_TRANSIENT);
            found = sqlite3_step(query) == SQLITE_ROW;
        }
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return found;
}

std::string traceJson(const std::string& id) {
    const double now = double(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    return testing_support::json(testing_support::trace(id, 2, now));
}

}  // namespace

TEST(QuitSignals, TheApplicationKeepsItsLastCaptureOnEachSignal) {
    if (!TestNetwork::ownNetwork()) GTEST_SKIP() << "this system allows no network namespace of the test's own";
    unsigned long long n = 0;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        QTemporaryDir home;
        const QString runtime = home.filePath("run");
        ASSERT_TRUE(QDir().mkpath(runtime));
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        environment.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        environment.insert("XDG_RUNTIME_DIR", runtime);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(TALLOWICK_PROGRAM), {});
        ASSERT_TRUE(app.waitForStarted()) << name(signal);

        // Listening once its socket holds the port.
        const QDeadlineTimer patience(30000);
        while (!waiting(port) && !patience.hasExpired() && app.state() == QProcess::Running)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(waiting(port)) << name(signal) << app.readAll().toStdString();

        // A first trace, written behind as usual: the application is up and capturing.
        const testing_support::Sender sender;
        const std::string first = testing_support::traceId(0x5167 + n++);
        ASSERT_TRUE(sender.send(traceJson(first), port));
        while (!archived(home.path(), first) && !patience.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(archived(home.path(), first)) << name(signal);

        // The signal comes once the next datagram has been read, well within the 100 ms
        // after which its capture would be written behind on its own.
        const std::string last = testing_support::traceId(0x5167 + n++);
        ASSERT_TRUE(sender.send(traceJson(last), port));
        while (waiting(port).value_or(0) > 0 && !patience.hasExpired())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(pid_t(app.processId()), signal);

        ASSERT_TRUE(app.waitForFinished(30000)) << name(signal);
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << name(signal);
        EXPECT_EQ(app.exitCode(), 0) << name(signal);
        EXPECT_TRUE(archived(home.path(), last)) << name(signal) << app.readAll().toStdString();
    }
}

#endif
