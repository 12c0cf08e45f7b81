#include "robustness/private_display.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrum::robustness {

using namespace std::chrono_literals;

void PrivateDisplay::SetUp() {
    server = e2e::startXServer();
    ASSERT_GT(server.pid, 0) << "Xvfb did not start";
    keymapBefore = keymap();
    ASSERT_FALSE(keymapBefore.syms.empty()) << "the keymap of " << server.name() << " unread";
}

void PrivateDisplay::TearDown() {
    // Only a child not yet waited for can be killed: its number cannot have
    // gone to another process.
    for (const int pid : children) {
        if (::waitpid(pid, nullptr, WNOHANG) != 0) continue;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    e2e::stopXServer(server);
}

std::vector<std::string> PrivateDisplay::environment() const {
    return {"DISPLAY=" + server.name(), "KESTRUM_BACKEND=x11"};
}

testing::Child PrivateDisplay::serving(const std::vector<std::string>& before) {
    std::vector<std::string> arguments = before;
    std::string binary = KESTRUM_BINARY;
    if (!before.empty()) {
        arguments.push_back(binary);
        binary = arguments.front();
        arguments.erase(arguments.begin());
    }
    arguments.push_back("serve");
    testing::Child child = testing::startChild(binary, arguments, environment());
    if (child.pid <= 0) {
        ADD_FAILURE() << binary << " did not start";
        return child;
    }
    children.push_back(child.pid);
    EXPECT_EQ(testing::readLine(child), "ready");
    return child;
}

bool PrivateDisplay::waitForBorrowedKeys(std::chrono::seconds within) const {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!(keymap() == keymapBefore)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

testing::Finished PrivateDisplay::endWithin(testing::Child& child,
                                            std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    int status = 0;
    while (::waitpid(child.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    testing::Finished finished;
    if (WIFEXITED(status)) finished.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) finished.signal = WTERMSIG(status);
    // What it wrote to standard error, now that it has gone.
    char buffer[4096];
    for (ssize_t count; (count = ::read(child.err, buffer, sizeof buffer)) > 0;) {
        finished.err.append(buffer, static_cast<std::size_t>(count));
    }
    for (int* fd : {&child.in, &child.out, &child.err}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    return finished;
}

long PrivateDisplay::virtualBytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7)) * 1024L;
    }
    return -1;
}

} // namespace kestrum::robustness
