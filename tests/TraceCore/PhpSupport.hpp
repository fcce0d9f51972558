#pragma once
// Running PHP from the provider's tests: finding the interpreter, running a script to its
// end, serving an application with PHP's built-in server, and a network of the test's own
// so that the receiver can hold 127.0.0.1:49173 while a real Tallowick runs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/Network.hpp"

extern char** environ;

namespace TraceCoreTests {

inline std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::optional<std::filesystem::path> php() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / "php";
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

struct Finished {
    int status = -1;
    std::string output;
};

inline std::vector<char*> argumentVector(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Runs the program directly, without a shell, and collects what it prints.
inline Finished run(const std::vector<std::string>& arguments) {
    int pipe[2];
    if (::pipe(pipe) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    auto argv = argumentVector(arguments);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    Finished result;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, std::size_t(got));
    ::close(pipe[0]);
    if (spawned != 0) return result;
    int status = 0;
    ::waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

using TestNetwork::ownNetwork;

inline sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A UDP socket bound to 127.0.0.1 at the port; -1 when it is taken.
inline int receiver(std::uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return -1;
    const int buffer = 1 << 22;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const auto address = loopback(port);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// Every datagram that arrives until none has come for the quiet period.
inline std::vector<std::string> datagrams(int socket, std::chrono::milliseconds quiet) {
    std::vector<std::string> received;
    std::string buffer(65536, '\0');
    for (pollfd ready{socket, POLLIN, 0}; ::poll(&ready, 1, int(quiet.count())) > 0;) {
        const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got >= 0) received.emplace_back(buffer.data(), std::size_t(got));
    }
    return received;
}

// A free TCP port on the loopback address.
inline std::uint16_t freePort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopback(0);
    socklen_t length = sizeof address;
    ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

inline bool reachable(std::uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = loopback(port);
    const bool connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return connected;
}

struct Reply {
    int status = 0;
    std::string text;
};

// One HTTP/1.0 GET, read to the end: PHP's server closes the connection only when the
// script, its terminating callbacks included, is done.
inline Reply get(std::uint16_t port, const std::string& path) {
    Reply reply;
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval wait{30, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const auto address = loopback(port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
        if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            char buffer[4096];
            for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;)
                reply.text.append(buffer, std::size_t(got));
        }
    }
    ::close(socket);
    if (reply.text.starts_with("HTTP/") && reply.text.size() > 12) reply.status = std::atoi(reply.text.c_str() + 9);
    return reply;
}

// PHP's built-in server for one application, stopped when this goes away. It serves one
// request at a time, so every application has its own.
class Server {
public:
    Server(const std::filesystem::path& program, const std::filesystem::path& app, std::uint16_t port)
        : port_(port), log_(app / "storage/logs/server.log") {
        const std::vector<std::string> arguments = {program.string(),
                                                    "-S",
                                                    "127.0.0.1:" + std::to_string(port),
                                                    "-t",
                                                    (app / "public").string(),
                                                    (app / "public/index.php").string()};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        auto argv = argumentVector(arguments);
        if (::posix_spawn(&child_, argv[0], &actions, nullptr, argv.data(), environ) != 0) child_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (child_ != 0 && !reachable(port) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Server() {
        if (child_ == 0) return;
        ::kill(child_, SIGTERM);
        ::waitpid(child_, nullptr, 0);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool up() const { return child_ != 0 && reachable(port_); }
    std::uint16_t port() const noexcept { return port_; }
    pid_t pid() const noexcept { return child_; }
    std::string log() const { return contents(log_); }

private:
    std::uint16_t port_;
    std::filesystem::path log_;
    pid_t child_ = 0;
};

}  // namespace TraceCoreTests
