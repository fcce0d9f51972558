#include "platform/QuitSignals.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>

namespace QuitSignals {
namespace {

constexpr std::array<int, 3> quitting = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe that carries a signal into the event loop.
int wake = -1;

void setAll(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigemptyset(&action.sa_mask);
    // One handler at a time: the first signal changes what the next one does.
    for (const int signal : quitting) ::sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (const int signal : quitting) ::sigaction(signal, &action, nullptr);
}

// Only async-signal-safe calls here: the first signal asks the loop to quit and hands the
// next one back to its default action, which ends the process.
void handle(int signal) {
    const int saved = errno;
    setAll(SIG_DFL);
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(wake, &byte, 1);
    errno = saved;
}

}  // namespace

bool install() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || wake >= 0) return false;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wake = ends[1];
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, application);
    QObject::connect(notifier, &QSocketNotifier::activated, application, [read = ends[0]] {
        char bytes[16];
        while (::read(read, bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });
    setAll(handle);
    return true;
}

}  // namespace QuitSignals
