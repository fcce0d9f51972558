#pragma once
// What the desktop does with URLs and files: which application handles a URL scheme,
// handing a URL to it, and showing a file in the file manager. Opening a URL on this
// platform "succeeds" as soon as a helper program starts, handler or not, so callers ask
// `handles()` first.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class Desktop {
public:
    virtual ~Desktop() = default;

    // Whether the desktop names an application for the URL's scheme.
    virtual bool handles(const QUrl& url) = 0;
    // Hands the URL to the desktop; false when that could not even be started.
    virtual bool open(const QUrl& url) = 0;
    // How far showing a file got: selected in a file manager, only its folder opened, or
    // nothing on this desktop could show it.
    enum class Revealed { selected, folderOpened, failed };
    using RevealDone = std::function<void(Revealed)>;

    // Shows the file selected in the file manager, else opens the folder that holds it;
    // `done` learns which, possibly later, on the calling thread.
    virtual void reveal(const QString& file, RevealDone done) = 0;
};

// The freedesktop tools: `xdg-mime` answers for handlers, `xdg-open` opens, and the
// FileManager1 service on the session bus reveals. The programs are run directly, never
// through a shell, and are looked up first: a machine without xdg-utils says so rather
// than reporting a success nothing performed.
class SystemDesktop : public QObject, public Desktop {
    Q_OBJECT

public:
    explicit SystemDesktop(QDBusConnection bus = QDBusConnection::sessionBus(),
                           QString mimeTool = QStringLiteral("xdg-mime"), QString opener = QStringLiteral("xdg-open"),
                           QObject* parent = nullptr);

    bool handles(const QUrl& url) override;
    bool open(const QUrl& url) override;
    // Asynchronous: the folder is opened once the file manager has refused or is missing.
    void reveal(const QString& file, RevealDone done) override;

private:
    // Whether the desktop names an application for the MIME type; false when the lookup
    // tool is missing, fails or names none.
    bool handlerFor(const QString& type);
    // Opens the file's folder, only where something is known to show folders.
    Revealed openFolder(const QString& file);

    QDBusConnection bus_;
    QString mimeTool_;
    QString opener_;
};
