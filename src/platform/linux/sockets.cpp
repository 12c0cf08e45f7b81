#include "platform/linux/sockets.h"

#include "platform/posix/posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace kestrum::linuxdesk {
namespace {

// Milliseconds left until the deadline, rounded up so that a wait never
// ends just before it; 0 once it has passed.
int millisecondsUntil(double deadline) {
    const double left = deadline - posix::monotonicNow();
    return left > 0 ? static_cast<int>(std::ceil(left * 1000.0)) : 0;
}

// Waits for the events on the descriptor until the deadline; the events
// that came, or 0.
short waitFor(int fd, short events, double deadline) {
    for (;;) {
        pollfd ready{fd, events, 0};
        const int count = poll(&ready, 1, millisecondsUntil(deadline));
        if (count > 0) return ready.revents;
        if (count == 0 || errno != EINTR) return 0;
    }
}

} // namespace

double answerDeadline() { return posix::monotonicNow() + answerSeconds; }

std::string notAnswering(std::string_view server) {
    return std::string(server) + " has not answered in " +
           std::to_string(static_cast<int>(answerSeconds)) + " s (stopped or hung?)";
}

// A Unix socket whose server's backlog is full refuses at once (EAGAIN)
// and leaves nothing pending, so it is asked again a little later; a TCP
// connection is pending (EINPROGRESS) and says how it went once writable.
int connectBy(const sockaddr* address, socklen_t length, double deadline) {
    const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int failure = 0;
    for (;;) {
        failure = connect(fd, address, length) == 0 ? 0 : errno;
        if (failure != EAGAIN) break;
        if (millisecondsUntil(deadline) == 0) {
            failure = ETIMEDOUT;
            break;
        }
        posix::sleepMicroseconds(10000);
    }
    if (failure == EINPROGRESS) {
        socklen_t size = sizeof failure;
        if (waitFor(fd, POLLOUT, deadline) == 0) {
            failure = ETIMEDOUT;
        } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) {
            failure = errno;
        }
    }
    if (failure != 0) {
        close(fd);
        errno = failure;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int connectUnixBy(const std::string& path, double deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                               (path[0] == '\0' ? 0 : 1));
    return connectBy(reinterpret_cast<const sockaddr*>(&address), length, deadline);
}

bool readableBy(int fd, double deadline) {
    return waitFor(fd, POLLIN, deadline) != 0;
}

} // namespace kestrum::linuxdesk
