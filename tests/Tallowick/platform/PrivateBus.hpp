/*
 * Starts dbus-daemon as a child process, reads the address it prints and hands out separately
 * named connections to it. RecordingServer takes one such connection, claims the notification
 * service's name and keeps the calls that clients make over others. A test should check running()
 * before it connects, and the bus has to outlive whatever uses its connections, because its
 * destructor closes them and ends the daemon.
 */
#pragma once
// A private D-Bus daemon for one test, and a tiny notification service on it that records
// what it is sent.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <vector>

namespace testing_support {

class PrivateBus {
public:
    PrivateBus() {
        // With --nofork the daemon stays this object's own child, so killing the process really
        // ends the bus. The address comes out on standard output, where QProcess can read it.
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (!daemon_.waitForStarted(5000)) return;
        while (daemon_.state() == QProcess::Running && !daemon_.canReadLine()) daemon_.waitForReadyRead(5000);
        // The loop ends with a full line or with the daemon's exit. If it exited without printing
        // one, the address stays empty and running() is false.
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        // The connections are closed by name before the daemon goes, so they do not see their bus
        // vanish.
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }

    // A new connection of its own to this bus.
    QDBusConnection connect() {
        // Connecting under a name already in use would return the existing connection. The counter
        // is shared by all buses in the process, so names do not repeat between tests.
        static std::atomic<int> counter{0};
        const QString name = QStringLiteral("private-bus-%1").arg(counter++);
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// The arguments of one Notify call, without the hints.
struct Posted {
    QString app;
    uint replaces = 0;
    QString icon;
    QString title;
    QString body;
    QStringList actions;
    int timeout = 0;
};

// Answers GetServerInformation, GetCapabilities and Notify the way a desktop's
// notification server does, and keeps every Notify call.
class RecordingServer : public QDBusVirtualObject {
public:
    RecordingServer(QDBusConnection bus, QStringList capabilities) : bus_(bus), capabilities_(std::move(capabilities)) {
        // The object is in place before the name is claimed, so no call can arrive too early.
        registered_ = bus_.registerVirtualObject("/org/freedesktop/Notifications", this) &&
                      bus_.registerService("org.freedesktop.Notifications");
    }
    ~RecordingServer() override {
        bus_.unregisterService("org.freedesktop.Notifications");
        bus_.unregisterObject("/org/freedesktop/Notifications");
    }

    bool registered() const { return registered_; }
    std::vector<Posted> posted;
    int informationAsked = 0;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != "org.freedesktop.Notifications") return false;
        const QList<QVariant> args = message.arguments();
        if (message.member() == "GetServerInformation") {
            ++informationAsked;
            return connection.send(message.createReply({QString("recorder"), QString("test"), QString("1"),
                                                        QString("1.2")}));
        }
        // The QVariant makes the whole list one argument of the reply.
        if (message.member() == "GetCapabilities") return connection.send(message.createReply(QVariant(capabilities_)));
        // Argument 6, the hints, is skipped. A Notify with another number of arguments is left
        // unhandled.
        if (message.member() == "Notify" && args.size() == 8) {
            Posted p{args[0].toString(), args[1].toUInt(),        args[2].toString(), args[3].toString(),
                     args[4].toString(), args[5].toStringList(), args[7].toInt()};
            posted.push_back(p);
            // The post is already stored, so the first number is 101. It is sent as an unsigned
            // integer, the type a Notify caller expects.
            return connection.send(message.createReply(QVariant::fromValue(uint(100 + posted.size()))));
        }
        return false;
    }

private:
    QDBusConnection bus_;
    QStringList capabilities_;
    bool registered_ = false;
};

}  // namespace testing_support
