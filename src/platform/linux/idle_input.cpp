// ppoll waits with the stop signals unblocked only inside the call, so a stop
// that arrives between the check and the wait cannot be slept through.
#include "platform/linux/idle_input.h"

#include "platform/posix/posix.h"

#include <cerrno>
#include <cmath>
#include <limits>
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

constexpr std::size_t mostOtherDescriptors = 31;

// Waits until the descriptor is readable, the time is up or a stop arrives;
// whatever of the other input is ready meanwhile is handled.
Wait waitForInput(int fd, double seconds, const OtherInput* other) {
    const sigset_t before = blockStops();
    if (posix::stopRequested()) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return Wait::interrupted;
    }
    pollfd fds[1 + mostOtherDescriptors] = {{fd, POLLIN, 0}};
    std::size_t count = 1;
    int otherTimeout = -1;
    if (other != nullptr) count += other->prepare(fds + 1, mostOtherDescriptors, &otherTimeout);
    if (otherTimeout >= 0) seconds = std::fmin(seconds, otherTimeout / 1000.0);
    const bool forever = std::isinf(seconds);
    const timespec limit = after(forever ? 0 : seconds);
    const int ready = ppoll(fds, count, forever ? nullptr : &limit, &before);
    const int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (other != nullptr) other->handle(fds + 1, count - 1);
    if (ready > 0 && fds[0].revents != 0) return Wait::readable;
    if (ready >= 0) return Wait::idle;
    return error == EINTR ? Wait::interrupted : Wait::readable; // the read reports it
}

std::ptrdiff_t readOnce(int fd, char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t count = ::read(fd, buffer, capacity);
        if (count >= 0 || errno != EINTR) return count;
    }
}

// A tidy that could not put everything back yet keeps the hold, and is
// asked again a little later.
std::ptrdiff_t readTidying(int fd, char* buffer, std::size_t capacity, double idle,
                           void (*tidy)(bool ending), const OtherInput* other) {
    double deadline = posix::monotonicNow() + idle;
    while (posix::holdingStanding() || other != nullptr) {
        const bool holding = posix::holdingStanding();
        const double left = holding ? deadline - posix::monotonicNow()
                                    : std::numeric_limits<double>::infinity();
        const Wait wait = waitForInput(fd, left, other);
        if (wait == Wait::readable) break;
        const bool due = posix::monotonicNow() >= deadline || posix::stopRequested();
        if (posix::holdingStanding() && due) {
            tidy(posix::stopRequested());
            deadline = posix::monotonicNow() + retryAfter;
        }
    }
    const std::ptrdiff_t count = readOnce(fd, buffer, capacity);
    if (count <= 0 && posix::holdingStanding()) tidy(true);
    return count;
}

} // namespace

std::ptrdiff_t readTidyingWhenIdle(int fd, char* buffer, std::size_t capacity, double idle,
                                   void (*tidy)(bool ending)) {
    return readTidying(fd, buffer, capacity, idle, tidy, nullptr);
}

std::ptrdiff_t readTidyingWhenIdle(int fd, char* buffer, std::size_t capacity, double idle,
                                   void (*tidy)(bool ending), const OtherInput& other) {
    return readTidying(fd, buffer, capacity, idle, tidy, &other);
}

} // namespace kestrum::linuxdesk
