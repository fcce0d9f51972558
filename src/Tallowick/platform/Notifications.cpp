/*
 * Talks to the server without blocking: each request goes through whenFinished, which runs a
 * callback once the reply is in. A post made before markup_ is known waits for learnCapabilities,
 * since send needs it to decide on escaping; later posts go straight out. The ids that come back
 * are kept in shown_, so a repeated identifier asks the server to replace its earlier
 * notification.
 */
#include "platform/Notifications.hpp"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

constexpr int maxRemembered = 500;

QDBusMessage call(const char* method) {
    return QDBusMessage::createMethodCall(Notifications::service, Notifications::path, Notifications::service,
                                          method);
}

// Errors that mean "nobody answers for notifications here", as opposed to a failed request.
bool noService(QDBusError::ErrorType type) {
    // These make requestAuthorization answer false; other errors reach its failed callback with
    // their text.
    switch (type) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
        return true;
    default:
        return false;
    }
}

template <class Done>
void whenFinished(QObject* owner, const QDBusPendingCall& pending, Done done) {
    // With owner as both parent and context, the callback cannot outlive it: if the owner is
    // destroyed first, done never runs.
    auto* watcher = new QDBusPendingCallWatcher(pending, owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner, [watcher, done] {
        watcher->deleteLater();
        done(*watcher);
    });
}

}  // namespace

Notifications::Notifications(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

void Notifications::requestAuthorization(std::function<void(bool)> answered, std::function<void(QString)> failed) {
    if (!bus_.isConnected()) {
        QString text = bus_.lastError().message();
        if (text.isEmpty()) text = QStringLiteral("The desktop session bus is not available.");
        // Answers always come later, never from inside the call.
        QMetaObject::invokeMethod(this, [failed, text] { failed(text); }, Qt::QueuedConnection);
        return;
    }
    whenFinished(this, bus_.asyncCall(call("GetServerInformation")),
                 [this, answered, failed](QDBusPendingCallWatcher& reply) {
                     if (!reply.isError()) {
                         // Asked early so that later posts find markup_ known; answered does not
                         // wait for the reply.
                         learnCapabilities([] {});
                         answered(true);
                     } else if (noService(reply.error().type())) {
                         answered(false);
                     } else {
                         failed(reply.error().message());
                     }
                 });
}

void Notifications::post(const QString& identifier, const QString& title, const QString& body) {
    // Tests whether the answer is known, not what it is: a markup_ holding false passes too.
    if (markup_) {
        send(identifier, title, body);
        return;
    }
    learnCapabilities([this, identifier, title, body] { send(identifier, title, body); });
}

void Notifications::learnCapabilities(std::function<void()> then) {
    // Without a bus, then is never run, so a waiting post is dropped.
    if (!bus_.isConnected()) return;
    whenFinished(this, bus_.asyncCall(call("GetCapabilities")), [this, then](QDBusPendingCallWatcher& watcher) {
        QDBusPendingReply<QStringList> reply = watcher;
        // A server that cannot say is taken to read markup: escaping costs nothing there.
        markup_ = reply.isError() || reply.value().contains(QStringLiteral("body-markup"));
        then();
    });
}

void Notifications::send(const QString& identifier, const QString& title, const QString& body) {
    QDBusMessage message = call("Notify");
    // The argument types fix the D-Bus signature, hence 0u and qint32. Zero asks for a new
    // notification, a remembered id replaces that one, and -1 leaves the expiry to the server.
    message << QStringLiteral("Tallowick") << shown_.value(identifier, 0u) << QString() << title
            << (markup_.value_or(true) ? body.toHtmlEscaped() : body) << QStringList() << QVariantMap()
            << qint32(-1);
    whenFinished(this, bus_.asyncCall(message), [this, identifier](QDBusPendingCallWatcher& watcher) {
        QDBusPendingReply<uint> reply = watcher;
        if (reply.isError()) return;
        // Forgets everything at the limit: with 500 entries, the next successful reply leaves just
        // its own. A later post under a forgotten identifier appears as a new notification.
        if (shown_.size() >= maxRemembered) shown_.clear();
        shown_.insert(identifier, reply.value());
    });
}
