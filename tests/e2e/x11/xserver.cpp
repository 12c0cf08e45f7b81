#include "e2e/x11/xserver.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace kestrum::e2e {
namespace {

// Xvfb writes its display number to the descriptor once it accepts clients.
int readNumber(int fd) {
    std::string text;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 20000) <= 0) return -1;
        char buffer[16];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return -1;
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.find('\n') != std::string::npos) return std::stoi(text);
    }
}

} // namespace

XServer::XServer(XServer&& other) noexcept : pid(other.pid), number(other.number) {
    other.pid = -1;
}

XServer& XServer::operator=(XServer&& other) noexcept {
    if (this != &other) {
        stopXServer(*this);
        pid = other.pid;
        number = other.number;
        other.pid = -1;
    }
    return *this;
}

XServer::~XServer() { stopXServer(*this); }

// The server gets SIGTERM should the test process end first (a crash, a
// timeout's kill), through setpriv, which asks for that and runs Xvfb.
XServer startXServer(int number, const std::vector<std::string>& extra) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> args{"setpriv", "--pdeathsig", "TERM", "--", "Xvfb",
                                  "-displayfd", std::to_string(fds[1]), "-noreset",
                                  "-nolisten", "tcp", "-screen", "0", "640x480x24"};
    if (number >= 0) args.insert(args.begin() + 5, ":" + std::to_string(number));
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    XServer server;
    if (posix_spawnp(&server.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        server.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (server.pid > 0) server.number = readNumber(fds[0]);
    close(fds[0]);
    if (server.pid > 0 && server.number < 0) stopXServer(server);
    return server;
}

void stopXServer(XServer& server) {
    if (server.pid <= 0) return;
    kill(server.pid, SIGTERM);
    kill(server.pid, SIGCONT); // a test may have stopped it
    int status = 0;
    while (waitpid(server.pid, &status, 0) < 0 && errno == EINTR) {
    }
    server.pid = -1;
}

} // namespace kestrum::e2e
