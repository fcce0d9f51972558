#pragma once
// Real datagrams over the loopback: a sender socket, a free port, and span records to send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TraceCore/Json.hpp"
#include "TraceCore/Span.hpp"
#include "tests/TraceCore/SpanBuilders.hpp"

namespace testing_support {

// A port nobody holds right now (the kernel picks it).
inline quint16 freePort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class Sender {
public:
    Sender() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~Sender() { ::close(fd_); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    bool send(std::string_view bytes, quint16 port, const char* host = "127.0.0.1") const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host, &address.sin_addr);
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                        sizeof address) == static_cast<ssize_t>(bytes.size());
    }

private:
    int fd_;
};

// Holds a UDP port on 127.0.0.1 the way another program would.
class PortHolder {
public:
    explicit PortHolder(quint16 port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~PortHolder() { release(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool bound() const { return bound_; }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    bool bound_ = false;
};

inline std::string traceId(unsigned long long n) { return TraceCore::Testing::traceId(n).str(); }
inline std::string spanId(unsigned long long n) { return TraceCore::Testing::spanId(n).str(); }

inline TraceCore::Span span(const std::string& trace, unsigned long long id, std::optional<unsigned long long> parent,
                            TraceCore::Kind kind = TraceCore::Kind::request, double start = 1.7e15,
                            double duration = 1000, std::string name = "GET /") {
    return TraceCore::Testing::SpanBuilder(kind, id).trace(trace).under(parent).start(start).duration(duration).name(
        std::move(name));
}

// A request root with `children` queries under it, all of one trace.
inline std::vector<TraceCore::Span> trace(const std::string& id, std::size_t children, double start = 1.7e15) {
    std::vector<TraceCore::Span> spans;
    spans.push_back(span(id, 1, std::nullopt, TraceCore::Kind::request, start, 1000.0 * double(children + 1)));
    for (std::size_t i = 0; i < children; ++i)
        spans.push_back(span(id, i + 2, 1, TraceCore::Kind::sql, start + double(i) * 10, 5, "select 1"));
    return spans;
}

inline std::string json(const std::vector<TraceCore::Span>& spans) { return TraceCore::Json::encodeSpans(spans); }

}  // namespace testing_support
