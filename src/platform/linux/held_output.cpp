// The stop signals are blocked except inside ppoll, so a stop that arrives
// between the check and the wait cannot be slept through, and each write
// takes no more than the room ppoll found, so that it never blocks while
// they are held back. SIGPIPE is blocked while writing: a closed pipe is
// seen as EPIPE first, and the signal, left pending, ends the process once
// the state has gone back.
#include "platform/linux/held_output.h"

#include "platform/posix/posix.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace kestrum::linuxdesk {
namespace {

sigset_t blockStopsAndPipe() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&blocked, signal);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &blocked, &before);
    return before;
}

enum class Step { wrote, again, stopped, brokenPipe, failed };

// Waits for room or a stop, then writes what surely fits.
Step writeSome(int fd, std::string_view& bytes, const sigset_t& before) {
    if (posix::stopRequested()) return Step::stopped;
    pollfd room{fd, POLLOUT, 0};
    // Interrupted by a stop, it is seen next time round; a wait that cannot
    // be had leaves the write to wait as a plain one does.
    if (ppoll(&room, 1, nullptr, &before) < 0 && errno == EINTR) return Step::again;
    // A pipe that polls writable takes PIPE_BUF bytes without waiting.
    const std::size_t most = bytes.size() < PIPE_BUF ? bytes.size() : PIPE_BUF;
    const ssize_t written = ::write(fd, bytes.data(), most);
    if (written > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(written));
        return Step::wrote;
    }
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) return Step::again;
    return written < 0 && errno == EPIPE ? Step::brokenPipe : Step::failed;
}

// Whether the SIGPIPE that the closed pipe raised ends the process once it
// is let through: neither ignored nor blocked by whoever started the agent.
bool pipeSignalEnds(const sigset_t& before) {
    sigset_t waiting;
    sigemptyset(&waiting);
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    return sigpending(&waiting) == 0 && sigismember(&waiting, SIGPIPE) == 1 &&
           sigismember(&before, SIGPIPE) == 0 && now.sa_handler == SIG_DFL;
}

} // namespace

void writeTidyingOnStop(int fd, std::string_view bytes, void (*tidy)()) {
    if (!posix::holdingStanding()) {
        posix::writeAll(fd, bytes);
        return;
    }
    const sigset_t before = blockStopsAndPipe();
    Step step = Step::wrote;
    while (!bytes.empty() && (step == Step::wrote || step == Step::again)) {
        step = writeSome(fd, bytes, before);
    }
    if (step == Step::brokenPipe && pipeSignalEnds(before)) {
        // The stops go through again for the tidying; SIGPIPE waits for it.
        sigset_t pipeOnly = before;
        sigaddset(&pipeOnly, SIGPIPE);
        sigprocmask(SIG_SETMASK, &pipeOnly, nullptr);
        tidy();
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (step == Step::stopped) tidy();
}

} // namespace kestrum::linuxdesk
