// A parent that closes its end of the agent's output, or stops reading it:
// the agent ends as it always has (by SIGPIPE, by the stop signal sent), and
// takes no borrowed key with it: the server's keymap is as it was.
#include "robustness/private_display.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace kestrum::robustness {
namespace {

using namespace std::chrono_literals;

const std::string ping = R"({"op":"ping"})" "\n";

struct ParentCase {
    const char* name;
    bool borrowing; // a text has bound keys before the parent fails
};

void PrintTo(const ParentCase& c, std::ostream* out) { *out << c.name; }

class Parent : public PrivateDisplay, public ::testing::WithParamInterface<ParentCase> {
protected:
    // A serving agent that has typed a text, which bound keys, when asked.
    testing::Child prepared() {
        testing::Child child = serving();
        if (GetParam().borrowing) {
            testing::writeAll(child, borrowingText);
            EXPECT_EQ(testing::readLine(child), "ok");
            EXPECT_FALSE(keymap() == keymapBefore) << "the text borrowed no key";
        }
        return child;
    }
};

TEST_P(Parent, ClosingTheOutputEndsTheAgentByPipeSignalWithTheKeymapBack) {
    testing::Child child = prepared();
    ::close(child.out);
    child.out = -1;
    testing::writeAll(child, ping);
    const testing::Finished finished = endWithin(child, 10s);
    EXPECT_EQ(finished.signal, SIGPIPE) << "exit code " << finished.exitCode;
    EXPECT_EQ(finished.err, "");
    EXPECT_TRUE(keymap() == keymapBefore) << "keys left bound";
}

// Bytes waiting in the pipe once they have stopped growing for a while: the
// agent is then held in its write.
int untilItFillsUp(int fd) {
    int waiting = -1, before = -2;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (waiting != before && std::chrono::steady_clock::now() < deadline) {
        before = waiting;
        std::this_thread::sleep_for(200ms);
        ::ioctl(fd, FIONREAD, &waiting);
    }
    return waiting;
}

// The parent writes and never reads: the agent's replies fill the pipe and
// its write waits. A stop ends it all the same, at once.
TEST_P(Parent, AStopEndsAnAgentWhoseParentStoppedReadingWithTheKeymapBack) {
    testing::Child child = prepared();
    // Writes of its own, which end once the agent has gone.
    std::thread writer([in = ::dup(child.in)] {
        for (int i = 0; i < 100000; ++i) {
            if (::write(in, ping.data(), ping.size()) < 0) break;
        }
        ::close(in);
    });
    EXPECT_GT(untilItFillsUp(child.out), ::fcntl(child.out, F_GETPIPE_SZ) / 2)
        << "the replies never filled the pipe";
    const auto stopped = std::chrono::steady_clock::now();
    ::kill(child.pid, SIGTERM);
    const testing::Finished finished = endWithin(child, 5s);
    const auto took = std::chrono::steady_clock::now() - stopped;
    writer.join();
    EXPECT_EQ(finished.signal, SIGTERM) << "exit code " << finished.exitCode;
    EXPECT_EQ(finished.err, "");
    EXPECT_TRUE(keymap() == keymapBefore) << "keys left bound";
    std::printf("ended %.1f ms after the stop\n",
                std::chrono::duration<double, std::milli>(took).count());
}

INSTANTIATE_TEST_SUITE_P(Keys, Parent,
                         ::testing::Values(ParentCase{"borrowed", true},
                                           ParentCase{"noneBorrowed", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrum::robustness
