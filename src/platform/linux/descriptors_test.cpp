// The peer of a socket as the kernel tells it: what tells the compositor's
// process apart from the one that owns a name on the session bus.
#include "platform/linux/descriptors.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace kestrum::linuxdesk {
namespace {

// A listening socket in the abstract namespace, named for this process.
int listening(sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string name = "kestrum-peer-test-" + std::to_string(getpid());
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 1) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

TEST(PeerProcess, IsTheProcessThatConnectedAndNoneForWhatIsNoSocket) {
    sockaddr_un address;
    const int server = listening(address);
    ASSERT_GE(server, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const auto length = static_cast<socklen_t>(
            offsetof(sockaddr_un, sun_path) + 1 + std::strlen(address.sun_path + 1));
        char byte = 0;
        // Stays connected until the test closes its end.
        _exit(connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                      read(fd, &byte, 1) >= 0
                  ? 0
                  : 1);
    }
    const int accepted = accept(server, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(peerProcess(accepted), child);
    close(accepted);
    close(server);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_EQ(peerProcess(ends[0]), 0) << "a pipe has no peer";
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(peerProcess(-1), 0);
}

} // namespace
} // namespace kestrum::linuxdesk
