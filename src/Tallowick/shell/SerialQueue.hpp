#pragma once
// One serial queue on a thread of its own: tasks run one after another, in the order they
// were posted. The queue itself is the only thing shared between the threads; a task
// touches nothing but what it carries and what belongs to the queue's thread, and hands
// its results back with a queued invocation.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class SerialQueue {
public:
    SerialQueue();
    // Runs everything still queued, then ends the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> task);
    // Blocks until every task posted before it has run (quitting, tests).
    void drain();

private:
    void run();

    // The hand-off: the one lock, held only to move a task in or out.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};
