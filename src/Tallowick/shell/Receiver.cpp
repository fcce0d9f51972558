#include "shell/Receiver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "TraceCore/Json.hpp"

namespace {

[[noreturn]] void fail(int code) { throw std::system_error(code, std::generic_category()); }

// Codes the generic category knows by name; anything else reads as "address in use",
// which is what a failed bind almost always means.
bool knownPosixCode(int code) {
    return code > 0 && code < 4096 && std::generic_category().message(code).rfind("Unknown error", 0) != 0;
}

void wake(int fd) {
    const std::uint64_t one = 1;
    // A full counter is still readable, so a failed write loses no wake-up.
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

}  // namespace

int Receiver::wantedBuffer() {
    long maximum = 0;
    if (std::FILE* file = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
        if (std::fscanf(file, "%ld", &maximum) != 1) maximum = 0;
        std::fclose(file);
    }
    return int(std::clamp<long>(maximum, receiveBuffer, INT_MAX / 2));
}

Receiver::Receiver(quint16 port, QObject* parent) : QObject(parent), port_(port), pace_(new QTimer(this)) {
    pace_->setSingleShot(true);
    pace_->setTimerType(Qt::PreciseTimer);
    connect(pace_, &QTimer::timeout, this, &Receiver::deliverSlice);
}

Receiver::~Receiver() {
    if (reader_.joinable()) {
        stopping_.store(true);
        wake(wake_);
        reader_.join();
    }
    if (socket_ >= 0) ::close(socket_);
    if (wake_ >= 0) ::close(wake_);
    // Batches still queued for the main thread are dropped with the delivery, so the
    // callback never runs after release.
}

void Receiver::start(Callback receive) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) fail(ENFILE);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);

    // A burst that the main thread cannot take at once waits in the kernel's buffer, so
    // the largest the system allows is asked for. Unchecked on purpose: without it the
    // socket keeps the system's size. A privileged process may go past the maximum.
    const int size = wantedBuffer();
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (size < forcedReceiveBuffer) {
        const int forced = forcedReceiveBuffer;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &forced, sizeof forced);
    }
    int granted = 0;
    socklen_t length = sizeof granted;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) granted = 0;

    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int code = knownPosixCode(errno) ? errno : EADDRINUSE;
        ::close(fd);
        fail(code);
    }

    const int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event < 0) {
        const int code = errno;
        ::close(fd);
        fail(code);
    }

    // Only now that everything is in hand does this receiver change.
    if (reader_.joinable()) {
        // An earlier start is still reading; its socket holds the port, so this one
        // could not have bound. Kept for completeness.
        ::close(event);
        ::close(fd);
        fail(EADDRINUSE);
    }
    socket_ = fd;
    wake_ = event;
    bufferSize_ = granted;
    receive_ = std::move(receive);
    reader_ = std::thread([this] { read(); });
}

void Receiver::read() {
    // One buffer for the life of the thread; only the bytes received are ever looked at.
    char buffer[datagramLimit];
    pollfd watched[2] = {{wake_, POLLIN, 0}, {socket_, POLLIN, 0}};
    while (!stopping_.load()) {
        const bool full = pending_.load() >= maxPending;
        if (full) stalls_.fetch_add(1, std::memory_order_relaxed);
        watched[0].revents = watched[1].revents = 0;
        if (::poll(watched, full ? 1 : 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t drained = ::read(wake_, &count, sizeof count);
        }
        if (stopping_.load()) return;
        if (full || !(watched[1].revents & (POLLIN | POLLERR))) continue;

        const ssize_t length = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (length <= 0) continue;
        received_.fetch_add(1, std::memory_order_relaxed);
        std::optional<std::vector<TraceCore::Span>> spans =
            TraceCore::Json::decodeSpans(std::string_view(buffer, static_cast<std::size_t>(length)));
        if (!spans) continue;
        decoded_.fetch_add(1, std::memory_order_relaxed);
        pending_.fetch_add(1);
        bool post = false;
        {
            std::lock_guard lock(handOff_);
            handed_.push_back(std::move(*spans));
            post = !std::exchange(delivering_, true);
        }
        // Applied only while this receiver exists; it joins this thread before it goes.
        if (post) delivery_.post([this] { deliver(); });
    }
}

void Receiver::deliver() {
    using namespace std::chrono;
    const auto since = steady_clock::now() - lastSlice_;
    if (since >= frame) return deliverSlice();
    pace_->start(int(ceil<milliseconds>(frame - since).count()));
}

void Receiver::deliverSlice() {
    using Clock = std::chrono::steady_clock;
    constexpr Clock::duration slice = std::chrono::milliseconds(8);
    const Clock::time_point began = Clock::now();
    lastSlice_ = began;
    Clock::time_point last = began;
    // What the batch before cost: the next is taken only when one more like it still fits
    // the slice, so that a slice ends near its budget instead of one batch past it.
    Clock::duration cost{};
    for (;;) {
        if (last - began + cost > slice) {
            // A backlog: the rest right after the event loop's turn.
            QMetaObject::invokeMethod(this, &Receiver::deliverSlice, Qt::QueuedConnection);
            return;
        }
        std::vector<TraceCore::Span> batch;
        {
            std::lock_guard lock(handOff_);
            if (handed_.empty()) {
                delivering_ = false;
                return;
            }
            batch = std::move(handed_.front());
            handed_.pop_front();
        }
        if (pending_.fetch_sub(1) == maxPending) wake(wake_);
        if (receive_) receive_(std::move(batch));
        const Clock::time_point now = Clock::now();
        cost = now - last;
        last = now;
    }
}
