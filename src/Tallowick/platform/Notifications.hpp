#pragma once
// Desktop notifications through the freedesktop notification service on D-Bus. This
// platform has no permission prompt: permission counts as granted when the service
// answers on the bus. Every call is asynchronous; answers come back on the main thread.
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class Notifications : public QObject {
    Q_OBJECT

public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";

    explicit Notifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Exactly one of the two runs later: `answered` with whether a notification service
    // answered, or `failed` with the description of an error that kept the question from
    // being asked at all (no bus, a refused call).
    void requestAuthorization(std::function<void(bool granted)> answered, std::function<void(QString)> failed);

    // Shows a notification at once, without actions. The body is escaped when the server
    // reads markup in it. A later notification under the same identifier replaces the
    // earlier one on servers that still show it. Failures are not reported.
    void post(const QString& identifier, const QString& title, const QString& body);
    // The server's id of the last notification shown under an identifier.
    std::optional<uint> shownAs(const QString& identifier) const {
        const auto found = shown_.constFind(identifier);
        return found == shown_.constEnd() ? std::nullopt : std::optional<uint>(*found);
    }

private:
    void send(const QString& identifier, const QString& title, const QString& body);
    void learnCapabilities(std::function<void()> then);

    QDBusConnection bus_;
    std::optional<bool> markup_;  // unknown until the server listed its capabilities
    QHash<QString, uint> shown_;  // identifier -> the server's notification id
};
