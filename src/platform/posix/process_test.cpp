// Real stop signals against the POSIX sections, each in a child process of
// its own so that the signal can really end it.
#include "platform/posix/posix.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrum::posix {
namespace {

// Runs the body in a child and tells how the child ended: the signal that
// killed it, or 1000 plus its exit status.
int endingOf(const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
}

// The stop-signal operations as a backend's table lists them.
const platform::ProcessServices& process() {
    static const platform::ProcessServices table{.holdStopSignals = holdStopSignals,
                                                 .stopRequested = stopRequested,
                                                 .releaseStopSignals = releaseStopSignals};
    return table;
}

TEST(PosixStops, AStopInsideASectionWaitsUntilTheOutermostIsLeftThenEndsByItsSignal) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const int ending = endingOf([signal] {
            process().holdStopSignals();
            process().holdStopSignals();
            std::raise(signal);
            if (!process().stopRequested()) _exit(3);
            process().releaseStopSignals();
            if (!process().stopRequested()) _exit(4); // still inside the outer one
            process().releaseStopSignals();
            _exit(5); // never reached
        });
        EXPECT_EQ(ending, signal);
    }
}

TEST(PosixStops, OutsideASectionAStopEndsTheProcessAtOnce) {
    EXPECT_EQ(endingOf([] {
                  process().holdStopSignals();
                  process().releaseStopSignals();
                  std::raise(SIGTERM);
                  _exit(3);
              }),
              SIGTERM);
}

TEST(PosixStops, APauseEndsEarlyOnAStopAndTheBackendPutsItsStateBackFirst) {
    const int ending = endingOf([] {
        process().holdStopSignals();
        const pid_t self = getpid();
        if (fork() == 0) {
            usleep(20000);
            kill(self, SIGTERM);
            _exit(0);
        }
        const double start = monotonicNow();
        sleepMicroseconds(5000000);
        if (monotonicNow() - start > 0.5) _exit(3);
        releaseStopSignals([] { _exit(7); });
        _exit(4);
    });
    EXPECT_EQ(ending, 1007); // the hook ran, before the signal would have ended it
}

// The instant between reading the pending stop and taking the handlers away
// is driven from the hook: a stop arriving there must neither be lost nor
// skip the backend's putting back.
TEST(PosixStops, AStopArrivingAsTheSectionEndsStillPutsBackAndEnds) {
    int marks[2];
    ASSERT_EQ(pipe(marks), 0);
    const int ending = endingOf([&marks] {
        static int markFd = -1;
        markFd = marks[1];
        setSectionEndHook([] { kill(getpid(), SIGTERM); });
        process().holdStopSignals();
        releaseStopSignals([] { (void)!write(markFd, "p", 1); });
        _exit(5); // the stop was lost
    });
    close(marks[1]);
    char mark = 0;
    EXPECT_EQ(read(marks[0], &mark, 1), 1) << "the backend's state was not put back";
    close(marks[0]);
    EXPECT_EQ(ending, SIGTERM);
}

TEST(PosixStandingHold, AnIdleStopWaitsUntilTheBackendHasPutItsStateBack) {
    EXPECT_EQ(endingOf([] {
                  holdStanding();
                  std::raise(SIGTERM);
                  if (!process().stopRequested()) _exit(3);
                  releaseStanding([] { _exit(7); });
                  _exit(4);
              }),
              1007);
}

TEST(PosixStandingHold, AnActionCutShortByAStopEndsAsItLeavesEvenWhileTheHoldStands) {
    EXPECT_EQ(endingOf([] {
                  process().holdStopSignals();
                  holdStanding(); // taken inside the action
                  std::raise(SIGTERM);
                  releaseStopSignals([] { _exit(7); });
                  _exit(4);
              }),
              1007);
}

TEST(PosixStandingHold, WithoutAStopTheHoldOutlivesTheActionAndItsReleaseRestoresTheDefault) {
    EXPECT_EQ(endingOf([] {
                  process().holdStopSignals();
                  holdStanding();
                  process().releaseStopSignals();
                  if (!holdingStanding()) _exit(3);
                  releaseStanding([] { _exit(7); });
                  if (holdingStanding()) _exit(4);
                  std::raise(SIGHUP); // ends an idle agent at once again
                  _exit(5);
              }),
              SIGHUP);
}

TEST(PosixStops, ASignalTheParentIgnoresStaysIgnored) {
    EXPECT_EQ(endingOf([] {
                  std::signal(SIGHUP, SIG_IGN);
                  process().holdStopSignals();
                  std::raise(SIGHUP);
                  if (process().stopRequested()) _exit(3);
                  process().releaseStopSignals();
                  std::raise(SIGHUP);
                  _exit(0);
              }),
              1000);
}

TEST(PosixStops, WithoutAStopAPauseLastsItsFullLength) {
    const double start = monotonicNow();
    process().holdStopSignals();
    sleepMicroseconds(30000);
    process().releaseStopSignals();
    EXPECT_GE(monotonicNow() - start, 0.03);
    EXPECT_FALSE(process().stopRequested());
}

} // namespace
} // namespace kestrum::posix
