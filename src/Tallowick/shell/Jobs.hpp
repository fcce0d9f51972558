#pragma once
// Work off the main thread, one way for every task. A `Jobs` queue owns its threads (never
// Qt's global pool, which the program waits for as it ends); with one thread its tasks run
// one after another in the order they were posted. What a task brings back goes through a
// `Delivery`: posted to the owner's thread and applied there only while the owner exists
// and no newer generation was started since the work was, so a stale or orphaned result is
// dropped instead of reaching an object that is gone or has moved on.
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

class Delivery {
public:
    // Results are applied on the thread `owner` lives on, while it exists.
    explicit Delivery(QObject& owner);
    // Drops every result posted and not yet applied. No thread may post any more once this
    // runs: whoever runs the threads joins them first (Jobs and Receiver do).
    ~Delivery();
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    // The generation to stamp work with as it starts; any thread.
    std::uint64_t generation() const noexcept { return generation_.load(std::memory_order_acquire); }
    // Owner's thread: whatever was stamped so far is stale, and its results are dropped.
    void renew() noexcept { generation_.fetch_add(1, std::memory_order_acq_rel); }
    // Any thread: `apply` runs on the owner's thread, later, unless by then the owner is
    // gone, this delivery is, or `stamp` is no longer the current generation.
    void post(std::uint64_t stamp, std::function<void()> apply) const;
    void post(std::function<void()> apply) const { post(generation(), std::move(apply)); }
    // Owner's thread: applies what was posted so far now (quitting, tests).
    void flush();

private:
    QPointer<QObject> owner_;
    // Where results wait: an object of the owner's thread that ends with this delivery and
    // takes what still waits with it.
    std::unique_ptr<QObject> inbox_;
    std::atomic<std::uint64_t> generation_{0};
};

class Jobs {
public:
    // Tasks whose results `owner` takes, through the queue's own delivery.
    explicit Jobs(QObject& owner, int threads = 1, QThread::Priority priority = QThread::InheritPriority);
    // Tasks that hand back only futures (compute()).
    explicit Jobs(int threads, QThread::Priority priority = QThread::InheritPriority);
    // Runs every task still queued and waits for it (a task that must not hold quitting up
    // watches a stop flag of its owner's, or the owner clears the queue first); what the
    // tasks delivered and was not applied is dropped.
    ~Jobs();
    Jobs(const Jobs&) = delete;
    Jobs& operator=(const Jobs&) = delete;

    // `task` on a thread of the queue; it touches only what it carries.
    void post(std::function<void()> task);
    // `work()` on a thread of the queue, then `apply` on the owner's thread with its result
    // (with nothing for work that returns nothing), unless that result is stale or orphaned.
    template <class Work, class Apply>
    void run(Work work, Apply apply) {
        const std::uint64_t stamp = delivery().generation();
        // The queue joins its threads before its delivery goes, so a task may post to it.
        post([to = &delivery(), stamp, work = std::move(work), apply = std::move(apply)]() mutable {
            using Result = std::invoke_result_t<Work&>;
            if constexpr (std::is_void_v<Result>) {
                work();
                to->post(stamp, std::move(apply));
            } else {
                auto result = std::make_shared<Result>(work());
                to->post(stamp, [apply = std::move(apply), result]() mutable { apply(std::move(*result)); });
            }
        });
    }
    // `work()` on a thread of the queue; its result (or what it threw) through the future.
    template <class Work>
    std::future<std::invoke_result_t<Work&>> compute(Work work) {
        using Result = std::invoke_result_t<Work&>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
        std::future<Result> future = task->get_future();
        post([task] { (*task)(); });
        return future;
    }

    Delivery& delivery() noexcept { return *delivery_; }
    // Tasks not started yet are dropped; running ones go on.
    void clear();
    // Blocks until every task posted so far has run; their results are posted, not applied.
    void waitForDone();
    // waitForDone(), then everything delivered so far applied (quitting, tests).
    void settle();
    int threads() const { return pool_.maxThreadCount(); }

private:
    // The tasks waiting, in posting order: the one lock, held only to move a task in or
    // out. Each runnable handed to the pool takes the oldest and carries nothing itself, so
    // a task's captures cross between the threads only under this lock.
    struct Waiting {
        std::mutex mutex;
        std::deque<std::function<void()>> tasks;
    };
    class TakeOldest;
    Waiting waiting_;
    std::unique_ptr<Delivery> delivery_;
    QThreadPool pool_;
};
