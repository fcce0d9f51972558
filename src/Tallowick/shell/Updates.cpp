#include "shell/Updates.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>
#include <exception>

Updates::Updates(QObject* parent) : Updates(Defaults(), runningBundle(), TeamUpdate::Trust::build(), parent) {}

Updates::Updates(Defaults defaults, QUrl destination, TeamUpdate::Trust trust, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)), destination_(std::move(destination)), trust_(std::move(trust)) {
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &Updates::stop);
}

Updates::~Updates() { stop(); }

void Updates::stop() {
    stopping_ = true;
    worker_.waitForDone();
}

Updates& Updates::shared() {
    static Updates* instance = new Updates(QCoreApplication::instance());
    return *instance;
}

void Updates::setStatus(QString text) {
    status_ = std::move(text);
    emit changed();
}

QUrl Updates::runningBundle() { return bundleOf(startPath(QCoreApplication::arguments().value(0))); }

QUrl Updates::bundleOf(const QString& program) {
    QStringList parts = program.split(u'/');
    parts.removeLast();
    for (qsizetype i = parts.size(); i-- > 0;)
        if (parts[i].endsWith(QStringLiteral(".app"))) return QUrl::fromLocalFile(parts.mid(0, i + 1).join(u'/'));
    const QString folder = parts.join(u'/');
    return QUrl::fromLocalFile(folder.isEmpty() ? QStringLiteral("/") : folder);
}

namespace {

bool sameFile(const QString& path, const char* other) {
    struct stat a {
    }, b{};
    return ::stat(QFile::encodeName(path).constData(), &a) == 0 && ::stat(other, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Where a shell would have found a bare program name: the first executable file along PATH.
QString alongPath(const QString& name) {
    for (const QString& folder : qEnvironmentVariable("PATH").split(u':')) {
        const QString candidate = (folder.isEmpty() ? QStringLiteral(".") : folder) + u'/' + name;
        if (QFileInfo(candidate).isFile() && ::access(QFile::encodeName(candidate).constData(), X_OK) == 0)
            return candidate;
    }
    return QString();
}

}  // namespace

QString Updates::startPath(const QString& started) {
    QString path = started.contains(u'/') ? started : alongPath(started);
    // Made absolute without tidying: ".." or a link in it must stay visible to validation.
    if (!path.isEmpty() && !path.startsWith(u'/')) path = QDir::currentPath() + u'/' + path;
    if (!path.isEmpty() && sameFile(path, "/proc/self/exe")) return path;
    return QCoreApplication::applicationFilePath();
}

void Updates::check() {
    const QString folder = defaults_.string(QStringLiteral("releaseFolder")).value_or(QString());
    if (folder.isEmpty() || checking_ || stopping_) return;
    checking_ = true;
    emit changed();

    // The worker gets copies only, and the stop flag, which lives as long as the worker's
    // threads (stop() joins them). A stopped check answers nothing.
    worker_.run(
        [stop = &stopping_, folder, destination = destination_, trust = trust_]() -> std::optional<QString> {
            CodeSignature::Control control;
            control.stop = stop;
            try {
                return TeamUpdate::installIfNewer(folder, destination, trust, control);
            } catch (const CodeSignature::Stopped&) {
                return std::nullopt;
            } catch (const std::exception& e) {
                return QString::fromUtf8(e.what());
            } catch (...) {
                return QStringLiteral("The update check failed.");
            }
        },
        [this](std::optional<QString> text) {
            if (text) finish(std::move(*text));
        });
}

void Updates::finish(QString text) {
    status_ = std::move(text);
    checking_ = false;
    emit changed();
}

void Updates::start() {
    if (timer_) return;
    check();
    timer_ = new QTimer(this);
    timer_->setInterval(interval * 1000);
    // A firing only queues the check, so it always runs on a fresh turn of the main loop.
    connect(timer_, &QTimer::timeout, this, &Updates::check, Qt::QueuedConnection);
    timer_->start();
}
