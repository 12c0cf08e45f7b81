// A test case that runs in a forked child of its own, for what belongs to
// the whole process (stop signals, SIGPIPE, the standing hold). The child
// tells the parent what happened by writing letters to `report`.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrum::testing {

struct Ending {
    std::string story; // every letter the child wrote to its report
    int signal = 0;    // what ended the child, 0 for a normal exit
};

// Runs the body in a child, with `report` there the write end of the pipe the
// story comes through and SIGPIPE as a new process has it, and waits until
// the child has ended.
inline Ending runForked(int& report, const std::function<void()>& body) {
    int story[2];
    if (pipe(story) != 0) return Ending{.story = "<no pipe>"};
    const pid_t pid = fork();
    if (pid == 0) {
        close(story[0]);
        report = story[1];
        std::signal(SIGPIPE, SIG_DFL);
        body();
        _exit(0);
    }
    close(story[1]);
    Ending ending;
    char buffer[4096];
    for (ssize_t count; (count = read(story[0], buffer, sizeof buffer)) > 0;) {
        ending.story.append(buffer, static_cast<std::size_t>(count));
    }
    close(story[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return ending;
}

} // namespace kestrum::testing
