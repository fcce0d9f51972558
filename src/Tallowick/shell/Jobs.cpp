#include "shell/Jobs.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

Delivery::Delivery(QObject& owner) : owner_(&owner), inbox_(std::make_unique<QObject>()) {
    inbox_->moveToThread(owner.thread());
}

Delivery::~Delivery() = default;

void Delivery::post(std::uint64_t stamp, std::function<void()> apply) const {
    // The inbox lives as long as this delivery, so a result that finds it finds this too.
    QMetaObject::invokeMethod(
        inbox_.get(),
        [this, stamp, apply = std::move(apply)] {
            if (!owner_ || stamp != generation()) return;
            apply();
        },
        Qt::QueuedConnection);
}

void Delivery::flush() { QCoreApplication::sendPostedEvents(inbox_.get(), QEvent::MetaCall); }

Jobs::Jobs(QObject& owner, int threads, QThread::Priority priority) : Jobs(threads, priority) {
    delivery_ = std::make_unique<Delivery>(owner);
}

Jobs::Jobs(int threads, QThread::Priority priority) {
    pool_.setMaxThreadCount(threads < 1 ? 1 : threads);
    pool_.setThreadPriority(priority);
    // A queue's threads stay for its life: a task of a serial queue always finds the state
    // its thread keeps (an open database) on the same thread.
    pool_.setExpiryTimeout(-1);
}

Jobs::~Jobs() {
    // Before the delivery goes: no task may post to it afterwards.
    pool_.waitForDone();
    delivery_.reset();
}

void Jobs::post(std::function<void()> task) { pool_.start(std::move(task)); }

void Jobs::clear() { pool_.clear(); }

void Jobs::waitForDone() { pool_.waitForDone(); }

void Jobs::settle() {
    waitForDone();
    if (delivery_) delivery_->flush();
}
