#include "shell/SerialQueue.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <future>

SerialQueue::SerialQueue() : thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::drain() {
    std::promise<void> done;
    std::future<void> reached = done.get_future();
    post([&done] { done.set_value(); });
    reached.wait();
}

void SerialQueue::run() {
    // Background work (the archive written behind, the drop-folder poll) gives way to the
    // main thread and the receiver when the processors are busy; on an idle machine it
    // runs as fast as before. Linux takes a thread id here; failure changes nothing.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping, and nothing left to do
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}
