#pragma once
// The whole application on a settings file of its own and a free port: its session, its
// scenes and its main window shown offscreen.
#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QDir>
#include <QTest>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "tests/Tallowick/shell/SessionSupport.hpp"
#include "window/Application.hpp"
#include "window/MainWindow.hpp"
#include "tests/Tallowick/support/Shots.hpp"

namespace testing_support {

// Lets every queued refresh run, twice over for refreshes that queue another.
inline void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

class Running {
public:
    // `before` runs on the session before the application starts it.
    explicit Running(QStringList arguments = {QStringLiteral("tallowick")},
                     const std::function<void(Session&)>& before = {}) {
        forgetArchive();
        session = makeSession(folder);
        if (before) before(*session);
        app = std::make_unique<TallowickApp>(*session, arguments);
        app->showWindow();
        settle();
    }
    ~Running() {
        app.reset();
        session.reset();
    }

    MainWindow& window() { return app->window(); }

    // Live traces of one request each, newest last.
    void capture(std::size_t count, double start = 1.7e15) {
        for (std::size_t i = 0; i < count; ++i)
            session->capture(trace(traceId(i + 1), 2, start + double(i) * 1e6), std::nullopt, Recency::older);
        settle();
    }

    QTemporaryDir folder;
    std::unique_ptr<Session> session;
    std::unique_ptr<TallowickApp> app;
};

inline bool waitUntil(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

using Shots::shoot;

}  // namespace testing_support
