#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include "shell/Jobs.hpp"

namespace {

// A gate a task waits at until the test opens it.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
};

}  // namespace

TEST(Jobs, ASerialQueueRunsOffTheMainThreadInOrderAndAppliesOnIt) {
    QObject owner;
    std::vector<int> ran;  // touched only by the queue's one thread, then read here
    std::vector<int> applied;
    std::atomic<bool> onMain{false}, onGlobalPool{false};
    {
        Jobs jobs(owner);
        for (int i = 0; i < 20; ++i)
            jobs.run(
                [&, i] {
                    if (QThread::currentThread() == owner.thread()) onMain = true;
                    if (QThreadPool::globalInstance()->contains(QThread::currentThread())) onGlobalPool = true;
                    ran.push_back(i);
                    return i * i;
                },
                [&](int square) {
                    EXPECT_EQ(QThread::currentThread(), owner.thread());
                    applied.push_back(square);
                });
        EXPECT_TRUE(applied.empty());  // results come later, never from inside run()
        jobs.settle();
    }
    std::vector<int> order, squares;
    for (int i = 0; i < 20; ++i) {
        order.push_back(i);
        squares.push_back(i * i);
    }
    EXPECT_EQ(ran, order);
    EXPECT_EQ(applied, squares);
    EXPECT_FALSE(onMain);
    EXPECT_FALSE(onGlobalPool);
}

TEST(Jobs, AStaleResultIsDropped) {
    QObject owner;
    Jobs jobs(owner);
    Gate gate;
    std::vector<int> applied;
    jobs.run(
        [opened = gate.opened] {
            opened.wait();
            return 1;
        },
        [&](int value) { applied.push_back(value); });
    // Started again before the first finished: its result no longer counts.
    jobs.delivery().renew();
    jobs.run([] { return 2; }, [&](int value) { applied.push_back(value); });
    gate.open.set_value();
    jobs.settle();
    EXPECT_EQ(applied, std::vector{2});
}

TEST(Jobs, AnOrphanedResultIsDropped) {
    std::vector<int> applied;
    // The owner goes before its result is applied; the queue outlives it.
    auto owner = std::make_unique<QObject>();
    Jobs jobs(*owner);
    jobs.run([] { return 1; }, [&](int value) { applied.push_back(value); });
    jobs.waitForDone();
    owner.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(applied.empty());

    // The queue goes before its results are applied.
    QObject second;
    {
        Jobs queue(second);
        queue.run([] { return 2; }, [&](int value) { applied.push_back(value); });
        queue.waitForDone();
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(applied.empty());
}

TEST(Jobs, EndingRunsWhatIsQueuedUnlessItWasCleared) {
    QObject owner;
    std::atomic<int> ran{0};
    Gate gate;
    {
        Jobs jobs(owner);
        jobs.post([opened = gate.opened, &ran] {
            opened.wait();
            ++ran;
        });
        for (int i = 0; i < 3; ++i) jobs.post([&ran] { ++ran; });
        gate.open.set_value();
    }
    EXPECT_EQ(ran.load(), 4);

    ran = 0;
    Gate second;
    std::promise<void> started;
    {
        Jobs jobs(owner);
        jobs.post([opened = second.opened, &started, &ran] {
            started.set_value();
            opened.wait();
            ++ran;
        });
        for (int i = 0; i < 3; ++i) jobs.post([&ran] { ++ran; });
        // The first is running: only the three behind it are dropped.
        started.get_future().wait();
        jobs.clear();
        second.open.set_value();
    }
    EXPECT_EQ(ran.load(), 1);
}

TEST(Jobs, ComputeHandsBackTheResultOrWhatWasThrown) {
    Jobs pool(3);
    EXPECT_EQ(pool.threads(), 3);
    std::vector<std::future<int>> futures;
    for (int i = 0; i < 10; ++i) futures.push_back(pool.compute([i] { return i + 1; }));
    int total = 0;
    for (auto& future : futures) total += future.get();
    EXPECT_EQ(total, 55);
    auto failing = pool.compute([]() -> int { throw std::runtime_error("no"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
}
