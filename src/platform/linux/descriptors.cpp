#include "platform/linux/descriptors.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace kestrum::linuxdesk {

bool closeOnExecPipe(int ends[2]) { return pipe2(ends, O_CLOEXEC) == 0; }

void closeAllBut(int first, int second) {
    if (first > second) std::swap(first, second);
    close_range(3, static_cast<unsigned>(first) - 1, 0);
    close_range(static_cast<unsigned>(first) + 1, static_cast<unsigned>(second) - 1, 0);
    close_range(static_cast<unsigned>(second) + 1, ~0U, 0);
}

void dropPendingPipeSignal() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec none{0, 0};
    sigtimedwait(&pipe, nullptr, &none);
}

pid_t peerProcess(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
}

} // namespace kestrum::linuxdesk
