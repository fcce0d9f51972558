#include "platform/Desktop.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace {

// A handler lookup reads a few small files; anything slower means the tool is stuck.
constexpr int lookupTimeout = 3000;

// The tool's full path, or empty when it is not installed.
QString installed(const QString& tool) { return QStandardPaths::findExecutable(tool); }

}  // namespace

SystemDesktop::SystemDesktop(QDBusConnection bus, QString mimeTool, QString opener, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), mimeTool_(std::move(mimeTool)), opener_(std::move(opener)) {}

bool SystemDesktop::handles(const QUrl& url) {
    const QString scheme = url.scheme();
    if (scheme.isEmpty()) return false;
    return handlerFor(QStringLiteral("x-scheme-handler/") + scheme);
}

bool SystemDesktop::handlerFor(const QString& type) {
    const QString tool = installed(mimeTool_);
    if (tool.isEmpty()) return false;
    QProcess lookup;
    lookup.setProcessChannelMode(QProcess::SeparateChannels);
    lookup.setStandardInputFile(QProcess::nullDevice());
    lookup.start(tool, {QStringLiteral("query"), QStringLiteral("default"), type});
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
    const QString tool = installed(opener_);
    if (tool.isEmpty()) return false;
    return QProcess::startDetached(tool, {url.toString(QUrl::FullyEncoded)});
}

void SystemDesktop::reveal(const QString& file, RevealDone done) {
    if (!bus_.isConnected()) {
        done(openFolder(file));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, file, done = std::move(done)] {
        watcher->deleteLater();
        done(watcher->isError() ? openFolder(file) : Revealed::selected);
    });
}

Desktop::Revealed SystemDesktop::openFolder(const QString& file) {
    // Handing a folder to the opener "works" even when nothing on the desktop shows
    // folders, so a handler for them is asked for first.
    if (!handlerFor(QStringLiteral("inode/directory"))) return Revealed::failed;
    return open(QUrl::fromLocalFile(QFileInfo(file).absolutePath())) ? Revealed::folderOpened : Revealed::failed;
}
