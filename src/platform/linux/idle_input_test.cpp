// The read that puts a backend's state back: each case runs in a child of its
// own, with a pipe for its input, since stop signals and the standing hold
// belong to the whole process.
#include "platform/linux/idle_input.h"

#include "platform/posix/posix.h"
#include "support/forked_case.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <poll.h>
#include <unistd.h>

namespace kestrum::linuxdesk {
namespace {

// What the child's tidy and read did, written to the parent as letters:
// 't' for each tidy of an idle agent, 'T' for one of an ending agent, 'w'
// for one that could not put the state back yet, then 'r' and the bytes
// read, or 'e' at the end of input.
int report = -1;
int declines = 0; // how many idle tidies cannot put the state back yet

void tidy(bool ending) {
    if (!ending && declines > 0) {
        --declines;
        (void)!write(report, "w", 1);
        return;
    }
    (void)!write(report, ending ? "T" : "t", 1);
    posix::releaseStanding(nullptr);
}

using testing::Ending;

Ending run(const std::function<void()>& body) { return testing::runForked(report, body); }

void readAndTell(int input, double idle) {
    char buffer[16];
    const std::ptrdiff_t count = readTidyingWhenIdle(input, buffer, sizeof buffer, idle, tidy);
    if (count > 0) {
        (void)!write(report, "r", 1);
        (void)!write(report, buffer, static_cast<std::size_t>(count));
    } else {
        (void)!write(report, "e", 1);
    }
}

// The child's input: a pipe whose writer sends the bytes after a delay and
// then ends, which ends the input.
int feedLater(const char* bytes, useconds_t delay) {
    int feed[2];
    if (pipe(feed) != 0) _exit(9);
    if (fork() == 0) {
        close(feed[0]);
        close(report);
        usleep(delay);
        (void)!write(feed[1], bytes, std::char_traits<char>::length(bytes));
        _exit(0);
    }
    close(feed[1]);
    return feed[0];
}

TEST(IdleInput, AfterTheIdleTimeTheStateGoesBackAndTheReadGoesOn) {
    const Ending ending = run([] {
        const int input = feedLater("ab", 200000);
        posix::holdStanding();
        readAndTell(input, 0.05);
        if (posix::holdingStanding()) _exit(3);
    });
    EXPECT_EQ(ending.story, "trab");
    EXPECT_EQ(ending.signal, 0);
}

TEST(IdleInput, InputBeforeTheIdleTimeKeepsTheState) {
    const Ending ending = run([] {
        const int input = feedLater("x", 0);
        posix::holdStanding();
        readAndTell(input, 5.0);
        if (!posix::holdingStanding()) _exit(3);
    });
    EXPECT_EQ(ending.story, "rx");
}

TEST(IdleInput, TheEndOfInputPutsTheStateBackBeforeItIsReported) {
    const Ending ending = run([] {
        const int input = feedLater("", 0);
        posix::holdStanding();
        readAndTell(input, 5.0);
    });
    EXPECT_EQ(ending.story, "Te");
}

// A backend that cannot put its state back yet (a client still translates)
// keeps it, and is asked again a little later, not in a busy loop.
TEST(IdleInput, ATidyThatCannotYetIsAskedAgainALittleLater) {
    const Ending ending = run([] {
        const int input = feedLater("ab", 400000);
        declines = 2;
        posix::holdStanding();
        const double start = posix::monotonicNow();
        readAndTell(input, 0.05);
        const double took = posix::monotonicNow() - start;
        if (took < 0.05 + 2 * retryAfter || took > 1.0) _exit(5);
    });
    EXPECT_EQ(ending.story, "wwtrab");
    EXPECT_EQ(ending.signal, 0);
}

TEST(IdleInput, AStopWhileWaitingPutsTheStateBackAndEndsByItsSignal) {
    const Ending ending = run([] {
        const int input = feedLater("late", 3000000);
        const pid_t self = getpid();
        if (fork() == 0) {
            usleep(50000);
            kill(self, SIGTERM);
            _exit(0);
        }
        posix::holdStanding();
        readAndTell(input, 5.0);
        _exit(4);
    });
    EXPECT_EQ(ending.story, "T");
    EXPECT_EQ(ending.signal, SIGTERM);
}

TEST(IdleInput, AStopNotedBeforeTheReadEndsItAtOnce) {
    const Ending ending = run([] {
        const int input = feedLater("late", 3000000);
        posix::holdStanding();
        std::raise(SIGINT);
        readAndTell(input, 5.0);
        _exit(4);
    });
    EXPECT_EQ(ending.story, "T");
    EXPECT_EQ(ending.signal, SIGINT);
}

TEST(IdleInput, WithNothingSetUpItIsAPlainRead) {
    const Ending ending = run([] {
        const int input = feedLater("plain", 100000);
        readAndTell(input, 0.01);
    });
    EXPECT_EQ(ending.story, "rplain");
}

// --- other input served while the agent waits ---

// The other input: a descriptor whose bytes are each reported as 'o' once
// handled.
int otherInput = -1;

std::size_t prepareOther(pollfd* fds, std::size_t capacity, int* timeoutMs) {
    if (capacity == 0 || otherInput < 0) return 0;
    *timeoutMs = -1;
    fds[0] = {otherInput, POLLIN, 0};
    return 1;
}

void handleOther(const pollfd* fds, std::size_t count) {
    if (count == 0 || !(fds[0].revents & (POLLIN | POLLHUP))) return;
    char byte = 0;
    if (read(otherInput, &byte, 1) == 1) {
        (void)!write(report, "o", 1);
    } else {
        otherInput = -1; // its writer is gone
    }
}

void readServingOther(int input, double idle) {
    static const OtherInput other{.prepare = prepareOther, .handle = handleOther};
    char buffer[16];
    const std::ptrdiff_t count =
        readTidyingWhenIdle(input, buffer, sizeof buffer, idle, tidy, other);
    (void)!write(report, count > 0 ? "r" : "e", 1);
    if (count > 0) (void)!write(report, buffer, static_cast<std::size_t>(count));
}

// The other input is handled as it comes, before the agent's own arrives,
// whether or not anything is set up; the idle time still puts the state
// back when the other input woke the wait before it.
TEST(IdleInput, OtherInputIsServedWhileTheAgentWaits) {
    const struct {
        const char* name;
        bool holding;
        std::string story;
    } cases[] = {
        {"nothing set up", false, "oorab"},
        {"state set up", true, "ootrab"},
    };
    for (const auto& c : cases) {
        const bool holding = c.holding;
        const Ending ending = run([holding] {
            otherInput = feedLater("12", 20000);
            const int input = feedLater("ab", 400000);
            if (holding) posix::holdStanding();
            readServingOther(input, 0.15);
        });
        EXPECT_EQ(ending.story, c.story) << c.name;
        EXPECT_EQ(ending.signal, 0) << c.name;
    }
}

} // namespace
} // namespace kestrum::linuxdesk
