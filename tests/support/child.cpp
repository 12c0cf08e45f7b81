#include "support/child.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrum::testing {
namespace {

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& override : extra) {
            if (override.substr(0, override.find('=')) == name) replaced = true;
        }
        if (!replaced) merged.push_back(text);
    }
    for (const std::string& override : extra) {
        if (override.find('=') != std::string::npos) merged.push_back(override);
    }
    return merged;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// A pipe whose two ends close in the child at exec: only the ends that
// posix_spawn moves onto 0, 1 and 2 survive there. The flag is set one call
// after the other, as every POSIX system allows, which is enough while no
// other thread spawns.
bool makePipe(int ends[2]) {
    if (::pipe(ends) != 0) return false;
    for (int i = 0; i < 2; ++i) ::fcntl(ends[i], F_SETFD, FD_CLOEXEC);
    return true;
}

void readAvailable(int fd, std::string& into) {
    char buffer[65536];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) into.append(buffer, static_cast<std::size_t>(count));
}

} // namespace

Child startChild(const std::string& binary, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment) {
    // A child that dies must not take the test with it through SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (!makePipe(in) || !makePipe(out) || !makePipe(err)) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = mergedEnvironment(environment);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(envp);
    // The child gets SIGPIPE's default action back, as the children of
    // Python and Node.js do: the test's own ignoring of it is not inherited.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    Child child;
    posix_spawn(&child.pid, binary.c_str(), &actions, &attributes, argvPointers.data(),
                envPointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    child.in = in[1];
    child.out = out[0];
    child.err = err[0];
    return child;
}

void writeAll(Child& child, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(child.in, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

std::string readLine(Child& child, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto end = child.pending.find('\n');
        if (end != std::string::npos) {
            std::string line = child.pending.substr(0, end);
            child.pending.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "<timeout>";
        pollfd watch{child.out, POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
        const std::size_t before = child.pending.size();
        readAvailable(child.out, child.pending);
        if (child.pending.size() == before) return "<eof>";
    }
}

void closeInput(Child& child) {
    if (child.in >= 0) ::close(child.in);
    child.in = -1;
}

Finished finish(Child& child) {
    closeInput(child);
    Finished result;
    result.out = child.pending;
    std::vector<pollfd> watches{{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    while (watches[0].fd >= 0 || watches[1].fd >= 0) {
        if (::poll(watches.data(), watches.size(), 60000) <= 0) break;
        for (std::size_t i = 0; i < watches.size(); ++i) {
            if (watches[i].fd < 0 || watches[i].revents == 0) continue;
            std::string& into = i == 0 ? result.out : result.err;
            const std::size_t before = into.size();
            readAvailable(watches[i].fd, into);
            if (into.size() == before) {
                ::close(watches[i].fd);
                watches[i].fd = -1;
            }
        }
    }
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    child = Child{};
    return result;
}

Finished runChild(const std::string& binary, const std::vector<std::string>& arguments,
                  const std::string& input, const std::vector<std::string>& environment) {
    Child child = startChild(binary, arguments, environment);
    // Input and output go at once, so a large input cannot dead-lock against
    // a full output pipe.
    std::string out, err;
    std::size_t written = 0;
    if (input.empty()) closeInput(child);
    while (child.in >= 0) {
        pollfd watches[3] = {{child.in, POLLOUT, 0}, {child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
        if (::poll(watches, 3, 60000) <= 0) break;
        if (watches[1].revents) readAvailable(child.out, out);
        if (watches[2].revents) readAvailable(child.err, err);
        if (watches[0].revents & (POLLERR | POLLHUP)) {
            closeInput(child);
            break;
        }
        if (watches[0].revents & POLLOUT) {
            const ssize_t count = ::write(child.in, input.data() + written,
                                          std::min<std::size_t>(input.size() - written, 65536));
            if (count > 0) written += static_cast<std::size_t>(count);
            if (count < 0 && errno != EINTR && errno != EAGAIN) closeInput(child);
            if (written == input.size()) closeInput(child);
        }
    }
    child.pending = out;
    Finished result = finish(child);
    result.err = err + result.err;
    return result;
}

} // namespace kestrum::testing
