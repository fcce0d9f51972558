#include "platform/Desktop.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace {

// A handler lookup reads a few small files; anything slower means the tool is stuck.
constexpr int lookupTimeout = 3000;

}  // namespace

SystemDesktop::SystemDesktop(QDBusConnection bus, QString mimeTool, QString opener, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), mimeTool_(std::move(mimeTool)), opener_(std::move(opener)) {}

bool SystemDesktop::handles(const QUrl& url) {
    const QString scheme = url.scheme();
    if (scheme.isEmpty()) return false;
    QProcess lookup;
    lookup.setProcessChannelMode(QProcess::SeparateChannels);
    lookup.setStandardInputFile(QProcess::nullDevice());
    lookup.start(mimeTool_, {QStringLiteral("query"), QStringLiteral("default"),
                             QStringLiteral("x-scheme-handler/") + scheme});
    if (!lookup.waitForStarted(lookupTimeout)) return false;
    if (!lookup.waitForFinished(lookupTimeout)) {
        lookup.kill();
        lookup.waitForFinished(lookupTimeout);
        return false;
    }
    if (lookup.exitStatus() != QProcess::NormalExit || lookup.exitCode() != 0) return false;
    // The answer is the desktop file of the handler; an empty answer means none.
    return !QString::fromLocal8Bit(lookup.readAllStandardOutput()).trimmed().isEmpty();
}

bool SystemDesktop::open(const QUrl& url) {
    if (!url.isValid()) return false;
    return QProcess::startDetached(opener_, {url.toString(QUrl::FullyEncoded)});
}

void SystemDesktop::reveal(const QString& file) {
    if (!bus_.isConnected()) {
        openFolder(file);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, file] {
        watcher->deleteLater();
        if (watcher->isError()) openFolder(file);
    });
}

void SystemDesktop::openFolder(const QString& file) {
    open(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}
