#include "veyd/daemon/signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>
#include <utility>

#include "korvel/error/io_error.hpp"
#include "korvel/log/log.hpp"

namespace veyd2 {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the pipe that wakes the signal thread. The pipe is never
// closed: the thread and the handler may run until the process ends.
std::atomic<int> g_wake_fd{-1};

// Signal context: one write, nothing else. A full pipe drops the signal rather
// than block inside a handler.
extern "C" void on_signal(int signo) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] auto written = ::write(g_wake_fd.load(), &byte, 1);
    errno = saved;
}

void serve(int read_fd, ShutdownSender sender) {
    for (;;) {
        unsigned char byte = 0;
        const auto n = ::read(read_fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) {
            KLOG_ERROR("veyd", "Shutdown signal thread stopped: {}",
                       korvel::IoError::last_os_error().display());
            return;
        }
        KLOG_WARN("veyd", "veyd start Exit Signal");
        // A closed queue means the daemon is done: the request has nowhere to go.
        (void)sender.send();
    }
}

}  // namespace

korvel::Result<> install_shutdown_handler(ShutdownSender sender) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return korvel::fail(korvel::IoError::last_os_error());
    if (::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
        auto error = korvel::IoError::last_os_error();
        ::close(fds[0]);
        ::close(fds[1]);
        return korvel::fail(error);
    }
    g_wake_fd.store(fds[1]);
    // The thread first, so that a failure to start it leaves the signals' default effect.
    try {
        std::thread(serve, fds[0], std::move(sender)).detach();
    } catch (const std::system_error& e) {
        return korvel::fail(korvel::IoError::from_os(e.code().value()));
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signo : kSignals) {
        if (::sigaction(signo, &action, nullptr) != 0) {
            return korvel::fail(korvel::IoError::last_os_error());
        }
    }
    return {};
}

}  // namespace veyd2
