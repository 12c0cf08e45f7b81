// ppoll waits with the stop signals unblocked only inside the call, so a stop
// that arrives between the check and the wait cannot be slept through.
#include "platform/linux/idle_input.h"

#include "platform/posix/posix.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace kestrum::linuxdesk {
namespace {

sigset_t blockStops() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signal);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &stops, &before);
    return before;
}

timespec after(double seconds) {
    seconds = std::fmax(seconds, 0.0);
    const double whole = std::floor(seconds);
    return {static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
}

enum class Wait { readable, idle, interrupted };

// Waits until the descriptor is readable, the time is up or a stop arrives.
Wait waitForInput(int fd, double seconds) {
    const sigset_t before = blockStops();
    if (posix::stopRequested()) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return Wait::interrupted;
    }
    pollfd input{fd, POLLIN, 0};
    const timespec limit = after(seconds);
    const int ready = ppoll(&input, 1, &limit, &before);
    const int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (ready > 0) return Wait::readable;
    if (ready == 0) return Wait::idle;
    return error == EINTR ? Wait::interrupted : Wait::readable; // the read reports it
}

std::ptrdiff_t readOnce(int fd, char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t count = ::read(fd, buffer, capacity);
        if (count >= 0 || errno != EINTR) return count;
    }
}

} // namespace

std::ptrdiff_t readTidyingWhenIdle(int fd, char* buffer, std::size_t capacity, double idle,
                                   void (*tidy)(bool ending)) {
    double deadline = posix::monotonicNow() + idle;
    while (posix::holdingStanding()) {
        const Wait wait = waitForInput(fd, deadline - posix::monotonicNow());
        if (wait == Wait::readable) break;
        if (wait == Wait::idle || posix::stopRequested()) tidy(posix::stopRequested());
        deadline = std::max(deadline, posix::monotonicNow() + retryAfter);
    }
    const std::ptrdiff_t count = readOnce(fd, buffer, capacity);
    if (count <= 0 && posix::holdingStanding()) tidy(true);
    return count;
}

} // namespace kestrum::linuxdesk
