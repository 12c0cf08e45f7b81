// The write that puts a backend's state back: each case runs in a child of
// its own, since stop signals, SIGPIPE and the standing hold belong to the
// whole process.
#include "platform/linux/held_output.h"

#include "platform/posix/posix.h"
#include "support/forked_case.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <unistd.h>

namespace kestrum::linuxdesk {
namespace {

// What the child's tidy did, and what it wrote afterwards, reported to the
// parent as letters: 't' for each tidy, 'w' once the write returned.
int report = -1;

void tidy() {
    (void)!write(report, "t", 1);
    posix::releaseStanding(nullptr);
}

using testing::Ending;

Ending run(const std::function<void()>& body) { return testing::runForked(report, body); }

// A pipe whose reader never reads, or has gone: the write end.
int pipeWithReader(bool readerStays) {
    int ends[2];
    if (pipe(ends) != 0) _exit(9);
    if (!readerStays) close(ends[0]);
    return ends[1];
}

const std::string moreThanAPipeHolds(1 << 20, 'x');

void writeAndTell(int fd, const std::string& bytes) {
    writeTidyingOnStop(fd, bytes, tidy);
    (void)!write(report, "w", 1);
}

// The parent stopped reading and the write waits: a stop puts the state back
// and ends the child by its signal, instead of waiting for room that never
// comes.
TEST(HeldOutput, AStopWhileTheReaderDoesNotReadPutsTheStateBackAndEndsByItsSignal) {
    const Ending ending = run([] {
        const int out = pipeWithReader(true);
        const pid_t self = getpid();
        if (fork() == 0) {
            close(report);
            usleep(100000);
            kill(self, SIGTERM);
            // A write that waits on regardless fails the test instead of
            // hanging it.
            sleep(5);
            if (getppid() == self) kill(self, SIGKILL);
            _exit(0);
        }
        posix::holdStanding();
        writeAndTell(out, moreThanAPipeHolds);
        _exit(4);
    });
    EXPECT_EQ(ending.story, "t");
    EXPECT_EQ(ending.signal, SIGTERM);
}

TEST(HeldOutput, AReaderThatHasGonePutsTheStateBackAndEndsByPipeSignal) {
    const Ending ending = run([] {
        const int out = pipeWithReader(false);
        posix::holdStanding();
        writeAndTell(out, "ok\n");
        _exit(4);
    });
    EXPECT_EQ(ending.story, "t");
    EXPECT_EQ(ending.signal, SIGPIPE);
}

// Whoever ignores SIGPIPE for the agent keeps it alive: the bytes are lost,
// the state stays for the next command.
TEST(HeldOutput, WhereThePipeSignalIsIgnoredTheBytesAreDroppedAndTheStateKept) {
    const Ending ending = run([] {
        std::signal(SIGPIPE, SIG_IGN);
        const int out = pipeWithReader(false);
        posix::holdStanding();
        writeAndTell(out, "ok\n");
        if (!posix::holdingStanding()) _exit(3);
    });
    EXPECT_EQ(ending.story, "w");
    EXPECT_EQ(ending.signal, 0);
}

TEST(HeldOutput, WithNothingSetUpAReaderThatHasGoneEndsItAtOnce) {
    const Ending ending = run([] {
        const int out = pipeWithReader(false);
        writeAndTell(out, "ok\n");
        _exit(4);
    });
    EXPECT_EQ(ending.story, "");
    EXPECT_EQ(ending.signal, SIGPIPE);
}

// Written in pieces that fit the room found, the bytes still arrive whole
// and in order.
TEST(HeldOutput, EveryByteArrivesInOrderThroughAFullPipe) {
    std::string bytes;
    for (int i = 0; bytes.size() < 300000; ++i) bytes += std::to_string(i) + ',';
    const Ending ending = run([&bytes] {
        posix::holdStanding();
        writeTidyingOnStop(report, bytes, tidy);
        if (!posix::holdingStanding()) _exit(3);
    });
    EXPECT_EQ(ending.story, bytes);
    EXPECT_EQ(ending.signal, 0);
}

} // namespace
} // namespace kestrum::linuxdesk
