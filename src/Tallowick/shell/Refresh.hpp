#pragma once
// One refresh per turn of the event loop, however many changes a session announces in
// it: a burst of datagrams, or an action that assigns five members, costs one redraw.
#include <QMetaObject>
#include <QObject>

#include <functional>

#include "shell/Session.hpp"

class Refresh : public QObject {
public:
    // Lives as a child of `owner`, so no refresh runs once the owner is gone.
    Refresh(Session& session, QObject* owner, std::function<void()> refresh)
        : QObject(owner), refresh_(std::move(refresh)) {
        connect(&session, &Session::changed, this, &Refresh::schedule);
    }

    void schedule() {
        if (pending_) return;
        pending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                pending_ = false;
                refresh_();
            },
            Qt::QueuedConnection);
    }
    bool pending() const noexcept { return pending_; }

private:
    std::function<void()> refresh_;
    bool pending_ = false;
};
