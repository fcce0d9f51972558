#pragma once
// The application's only network listener: an IPv4 UDP socket on 127.0.0.1. One reader
// thread waits for datagrams, decodes each as an array of span records and hands the
// decoded arrays to the main thread in arrival order. Nothing is validated beyond the
// decoding; the capture pipeline applies the batch rules.
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "TraceCore/Span.hpp"
#include "shell/Jobs.hpp"

class Receiver : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 defaultPort = 49173;
    static constexpr std::size_t datagramLimit = 8192;
    // The least receive buffer asked for; more when the system allows it.
    static constexpr int receiveBuffer = 1048576;
    // What a process with the right to exceed the system's maximum asks for.
    static constexpr int forcedReceiveBuffer = 16 * 1048576;
    // Decoded batches posted but not yet delivered. Beyond this the reader stops reading,
    // so a main thread that falls behind costs datagrams in the kernel's bounded buffer
    // instead of memory here.
    static constexpr int maxPending = 2048;
    // The least time between the starts of two deliveries: one frame of a 60 Hz display.
    static constexpr std::chrono::milliseconds frame{16};

    using Callback = std::function<void(std::vector<TraceCore::Span>)>;

    explicit Receiver(quint16 port = defaultPort, QObject* parent = nullptr);
    // Stops the reader at once and closes the socket; nothing is delivered afterwards.
    ~Receiver() override;

    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Binds and starts reading. Throws std::system_error of the generic (POSIX) category,
    // whose what() is the standard description of the code. A receiver that already
    // listens throws EADDRINUSE, as a second bind of the same port would.
    void start(Callback receive);

    bool listening() const noexcept { return socket_ >= 0; }
    // The receive buffer the kernel granted (as it reports it); 0 before a start.
    int bufferSize() const noexcept { return bufferSize_; }
    // The size to ask for: the system's maximum (net.core.rmem_max), never below the floor.
    static int wantedBuffer();
    quint16 port() const noexcept { return port_; }

    // Reader statistics, for benchmarks: datagrams read and datagrams that decoded.
    std::size_t received() const noexcept { return received_.load(std::memory_order_relaxed); }
    std::size_t decoded() const noexcept { return decoded_.load(std::memory_order_relaxed); }
    // Times the reader waited for the main thread with maxPending batches undelivered
    // instead of reading, so that a test can tell the reader has stopped.
    std::size_t stalls() const noexcept { return stalls_.load(std::memory_order_relaxed); }

private:
    void read();
    // Main thread: a delivery starts at most once a frame (a later one waits for the
    // frame's end), so that a stream of datagrams brings the window one refresh and one
    // repaint a frame instead of one every turn of the event loop.
    void deliver();
    // Hands the decoded batches to the callback in arrival order, for a slice of time at
    // most, then lets the event loop turn (timers, painting) before the rest, so that a
    // backlog never holds the main thread.
    void deliverSlice();

    quint16 port_;
    int socket_ = -1;
    int wake_ = -1;  // eventfd: stop requests and "the main thread caught up"
    int bufferSize_ = 0;
    std::thread reader_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> pending_{0};
    std::atomic<std::size_t> received_{0};
    std::atomic<std::size_t> decoded_{0};
    std::atomic<std::size_t> stalls_{0};
    Callback receive_;
    // The hand-off from the reader to the main thread: the one lock, held only to move a
    // batch in or out.
    std::mutex handOff_;
    std::deque<std::vector<TraceCore::Span>> handed_;
    bool delivering_ = false;  // a delivery is posted or running
    // Main thread only: when the last slice began, and the wait for the next frame.
    std::chrono::steady_clock::time_point lastSlice_{};
    QTimer* pace_ = nullptr;
    // How the reader's wake-ups reach the main thread; the reader is joined before it goes.
    Delivery delivery_{*this};
};
