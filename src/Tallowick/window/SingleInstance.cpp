#include "window/SingleInstance.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char header[] = "tallowick-open 1\n";
// The last line: a hand-over cut short (the sender ended mid-write) is no hand-over.
constexpr char footer[] = "end\n";
constexpr int connectWait = 1000;  // ms: a running copy answers at once
constexpr int readWait = 5000;     // ms: a peer that sends nothing for this long is dropped

// Only a process of this same user may hand files over or take them: the socket's folder
// is private already, and the peer's credentials are checked all the same.
bool sameUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    const int fd = int(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::geteuid();
}

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultPath() {
    // Without XDG_RUNTIME_DIR, Qt makes one in the temporary folder, and none at all when
    // another user took that name first.
    return defaultPath(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), QDir::tempPath());
}

QString SingleInstance::defaultPath(const QString& runtime, const QString& temporary) {
    const QString name = QStringLiteral("tallowick.socket");
    if (!runtime.isEmpty() && privateFolder(runtime)) return QDir(runtime).filePath(name);
    if (temporary.isEmpty() || !QDir::isAbsolutePath(temporary)) return {};
    // Named by the user id, as the same user must find it again. Another user may have
    // taken the name first; then it fails the check and there is no hand-over at all.
    const QString own = QDir(temporary).filePath(QStringLiteral("tallowick-%1").arg(::geteuid()));
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    return privateFolder(own) ? QDir(own).filePath(name) : QString();
}

bool SingleInstance::privateFolder(const QString& folder) {
    struct stat info {};
    if (folder.isEmpty() || ::lstat(QFile::encodeName(folder).constData(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool SingleInstance::listening() const { return server_ && server_->isListening(); }

bool SingleInstance::start(const QList<QUrl>& files) {
    // Where another user could reach the socket's name, no hand-over is safe in either
    // direction: run on alone.
    if (!QDir::isAbsolutePath(path_) || !privateFolder(QFileInfo(path_).path())) return true;

    // Two copies started at the same moment must not both take over the socket.
    QLockFile lock(path_ + QStringLiteral(".lock"));
    lock.setStaleLockTime(10000);
    const bool locked = lock.tryLock(5000);

    if (handOver(files)) return false;

    // No copy of this user answered: whatever holds the name (a socket left behind by a copy
    // that ended, a link) is removed itself, never what it points to.
    ::unlink(QFile::encodeName(path_).constData());
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
    if (!server_->listen(path_)) server_.reset();  // run on alone rather than not at all
    if (locked) lock.unlock();
    return true;
}

bool SingleInstance::handOver(const QList<QUrl>& files) {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(connectWait)) return false;
    // A listener of another user is no running copy of ours: it gets nothing.
    if (!sameUser(socket)) {
        socket.abort();
        return false;
    }
    socket.write(encode(files));
    socket.flush();
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(connectWait);
    return true;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!sameUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto buffer = std::make_shared<QByteArray>();
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket, buffer] {
            buffer->clear();
            socket->abort();
        });
        timer->start(readWait);
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > maxMessage) {
                buffer->clear();
                socket->abort();
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            if (socket->isOpen()) buffer->append(socket->readAll());
            socket->deleteLater();
            if (buffer->size() > maxMessage) return;
            if (const std::optional<QList<QUrl>> files = decode(*buffer)) emit opened(*files);
        });
    }
}

QList<QUrl> SingleInstance::fileArguments(const QStringList& arguments, const QString& folder) {
    QList<QUrl> files;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!optionsEnded && argument == QStringLiteral("--")) {
            optionsEnded = true;
            continue;
        }
        if (argument.isEmpty() || (!optionsEnded && argument.startsWith(u'-'))) continue;
        // A URL names its scheme; a single letter before the colon would be part of a name.
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme().size() > 1 && !argument.startsWith(u'/'))
            files.append(url);
        else
            files.append(QUrl::fromLocalFile(QDir::cleanPath(QDir(folder).absoluteFilePath(argument))));
    }
    return files;
}

QByteArray SingleInstance::encode(const QList<QUrl>& files) {
    QByteArray bytes(header);
    for (const QUrl& file : files) {
        // The encoded form holds no line breaks, so one line is one URL.
        bytes += file.toEncoded();
        bytes += '\n';
    }
    bytes += footer;
    return bytes;
}

std::optional<QList<QUrl>> SingleInstance::decode(const QByteArray& bytes) {
    const qsizetype start = qsizetype(sizeof header - 1), end = qsizetype(sizeof footer - 1);
    if (bytes.size() < start + end || !bytes.startsWith(header) || !bytes.endsWith(footer)) return std::nullopt;
    // The footer must stand on a line of its own.
    if (bytes.size() > start + end && bytes[bytes.size() - end - 1] != '\n') return std::nullopt;
    QList<QUrl> files;
    const QList<QByteArray> lines = bytes.mid(start, bytes.size() - start - end).split('\n');
    for (const QByteArray& line : lines) {
        if (line.isEmpty()) continue;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (url.isValid() && !url.isEmpty()) files.append(url);
    }
    return files;
}
