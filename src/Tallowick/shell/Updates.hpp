#pragma once
// The status of team updates, shared by start-up and the settings window. Lives on the
// main thread; one check runs at a time on a thread of its own, and its outcome comes back
// to `status` on the main thread.
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>

#include "platform/Defaults.hpp"
#include "shell/Jobs.hpp"
#include "shell/TeamUpdate.hpp"

class QTimer;

class Updates : public QObject {
    Q_OBJECT

public:
    // The 6-hour schedule of start().
    static constexpr int interval = 21600;

    // Reads "releaseFolder" from the standard store, replaces the running bundle and trusts
    // the build's key.
    explicit Updates(QObject* parent = nullptr);
    // For tests: a store, a destination and a trust of their own.
    Updates(Defaults defaults, QUrl destination, TeamUpdate::Trust trust, QObject* parent = nullptr);
    ~Updates() override;

    // The one instance, made on first use.
    static Updates& shared();

    // The outcome of the last finished check; empty until one has finished.
    const QString& status() const noexcept { return status_; }
    void setStatus(QString text);
    bool checking() const noexcept { return checking_; }
    // The repeating timer of start(); none before.
    QTimer* timer() const noexcept { return timer_; }

    // Looks into the release folder on a background task unless no folder is set or a
    // check is running already. Returns at once.
    void check();
    // One check now, then one every 6 hours. Called once at start-up; a later call finds
    // the schedule running and does nothing, so there is never a second timer.
    void start();
    // Ends a running check within a moment, its staging folder removed and its outcome
    // dropped, and starts no more. Called as the application quits (and on destruction),
    // so quitting never waits for a copy to finish.
    void stop();

    // The bundle the running program belongs to, as it was started: bundleOf(startPath()).
    static QUrl runningBundle();
    // The nearest folder named "*.app" above a program's path, else the program's folder;
    // taken from the path as written, links and all.
    static QUrl bundleOf(const QString& program);
    // The path the program was started by: `started` (argv[0]) made absolute, or found
    // along PATH when it holds no slash, as long as it names the running executable; else
    // the executable's real path. A copy started through a link keeps the link here, so
    // its bundle fails validation instead of being replaced through the link.
    static QString startPath(const QString& started);

signals:
    void changed();

private:
    void finish(QString text);

    QString status_;
    bool checking_ = false;
    QTimer* timer_ = nullptr;
    Defaults defaults_;
    QUrl destination_;
    TeamUpdate::Trust trust_;
    // Read by the check between chunks of its work.
    std::atomic<bool> stopping_{false};
    // The check's thread, at low priority; stop() ends and joins it, and its outcome
    // reaches `status` only while this object exists.
    Jobs worker_{*this, 1, QThread::LowPriority};
};
