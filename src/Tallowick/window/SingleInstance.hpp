#pragma once
// One running copy per user. The first start listens on a local socket in a folder that
// belongs to the user alone; a later start hands its file arguments to it and exits, so two
// copies never fight over the UDP port, the archive or the drop folders. Both ends check
// that the other is a process of the same user: files go to no one else, and no one else
// can make a start end.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The largest hand-over accepted; anything longer is dropped whole.
    static constexpr qsizetype maxMessage = 1 << 20;

    // `socketPath` is where the socket lives; the default is in this user's runtime folder.
    // A path whose folder is not this user's alone (or an empty one) makes every start run
    // on alone, without a socket.
    explicit SingleInstance(QString socketPath = defaultPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running copy, or hands `files` to the copy that already runs. True when
    // this process is now the running copy and goes on; false when it should exit.
    bool start(const QList<QUrl>& files);
    // Whether this process is the running copy and accepts hand-overs.
    bool listening() const;
    const QString& socketPath() const noexcept { return path_; }

    // The socket in the user's runtime folder, or empty when there is no private folder.
    static QString defaultPath();
    // The socket in `runtime` when that folder is this user's alone; else in a folder of
    // this user's own in `temporary`, made owner-only; else empty.
    static QString defaultPath(const QString& runtime, const QString& temporary);
    // Whether the folder is a directory (not a link to one) of this user's that no one else
    // may enter or change.
    static bool privateFolder(const QString& folder);
    // The files among command-line arguments: everything after the program name that is
    // not an option, relative paths taken from `folder`; "file:" and other URLs as given.
    static QList<QUrl> fileArguments(const QStringList& arguments, const QString& folder);
    // The bytes of one hand-over, and back; nothing for bytes that are not one.
    static QByteArray encode(const QList<QUrl>& files);
    static std::optional<QList<QUrl>> decode(const QByteArray& bytes);

signals:
    // Another start asked this copy to open these files (none: just come forward).
    void opened(const QList<QUrl>& files);

private:
    void accept();
    bool handOver(const QList<QUrl>& files);

    QString path_;
    std::unique_ptr<QLocalServer> server_;
};
