#include "shell/Jobs.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QRunnable>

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
    waitForDone();
    delivery_.reset();
}

// Runs the oldest waiting task, if one is left. Its one member is handed over by a
// release store and an acquire load, so that the pool's own hand-off of the runnable
// carries nothing whose order a race detector cannot see.
class Jobs::TakeOldest final : public QRunnable {
public:
    explicit TakeOldest(Waiting& waiting) { waiting_.store(&waiting, std::memory_order_release); }

    void run() override {
        Waiting& waiting = *waiting_.load(std::memory_order_acquire);
        std::function<void()> next;
        {
            std::lock_guard lock(waiting.mutex);
            // Taken already by a runnable that started earlier, or cleared.
            if (waiting.tasks.empty()) return;
            next = std::move(waiting.tasks.front());
            waiting.tasks.pop_front();
        }
        next();
        next = nullptr;
        // What the task did is in order with whoever waits for the queue next.
        std::lock_guard lock(waiting.mutex);
    }

private:
    std::atomic<Waiting*> waiting_;
};

void Jobs::post(std::function<void()> task) {
    {
        std::lock_guard lock(waiting_.mutex);
        waiting_.tasks.push_back(std::move(task));
    }
    // The queue waits for its runnables before it goes, so they may refer to it.
    pool_.start(new TakeOldest(waiting_));
}

void Jobs::clear() {
    pool_.clear();
    std::lock_guard lock(waiting_.mutex);
    waiting_.tasks.clear();
}

void Jobs::waitForDone() {
    pool_.waitForDone();
    // Taken after the last task let it go: everything the tasks did is seen from here on.
    std::lock_guard lock(waiting_.mutex);
}

void Jobs::settle() {
    waitForDone();
    if (delivery_) delivery_->flush();
}
