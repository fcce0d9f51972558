#include "shell/Updates.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

Updates::Updates(QObject* parent) : Updates(Defaults(), runningBundle(), TeamUpdate::Trust::build(), parent) {}

Updates::Updates(Defaults defaults, QUrl destination, TeamUpdate::Trust trust, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)), destination_(std::move(destination)), trust_(std::move(trust)) {}

Updates::~Updates() = default;

Updates& Updates::shared() {
    static Updates* instance = new Updates(QCoreApplication::instance());
    return *instance;
}

void Updates::setStatus(QString text) {
    status_ = std::move(text);
    emit changed();
}

QUrl Updates::runningBundle() {
    const QString program = QCoreApplication::applicationDirPath();
    for (QDir folder(program);;) {
        if (folder.dirName().endsWith(QStringLiteral(".app"))) return QUrl::fromLocalFile(folder.path());
        if (!folder.cdUp()) break;
    }
    return QUrl::fromLocalFile(program);
}

void Updates::check() {
    const QString folder = defaults_.string(QStringLiteral("releaseFolder")).value_or(QString());
    if (folder.isEmpty() || checking_) return;
    checking_ = true;
    emit changed();

    // The worker gets copies only; the answer comes back through the application object,
    // and is dropped if this object is gone by then.
    QPointer<Updates> self(this);
    (void)QtConcurrent::run([self, folder, destination = destination_, trust = trust_] {
        QThread::currentThread()->setPriority(QThread::LowPriority);
        QString text;
        try {
            text = TeamUpdate::installIfNewer(folder, destination, trust);
        } catch (const std::exception& e) {
            text = QString::fromUtf8(e.what());
        } catch (...) {
            text = QStringLiteral("The update check failed.");
        }
        QThread::currentThread()->setPriority(QThread::NormalPriority);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, text] {
                if (self) self->finish(text);
            },
            Qt::QueuedConnection);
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
    connect(timer_, &QTimer::timeout, this,
            [this] { QMetaObject::invokeMethod(this, &Updates::check, Qt::QueuedConnection); });
    timer_->start();
}
