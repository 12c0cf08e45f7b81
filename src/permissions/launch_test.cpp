#include "permissions/launch.h"

#include "permissions/wait_checks.h"
#include "support/cases.h"
#include "support/simulated_agent.h"

namespace kestrum {
namespace {

using simulated::Application;
using simulated::callOps;
using simulated::callsNamed;
using namespace testing;
using Ops = std::vector<std::string>;

const std::string app = "org.example.app";
const std::string location = "/Applications/Example.app";

const Ops launchStart{"isRunning", "locate", "openApplication", "monotonicNow"};
const Ops waitPass{"isRunning", "monotonicNow", "wallClockNow", "runLoopUntil"};
const Ops deadlineEnd{"isRunning", "monotonicNow"};

TEST_F(SimulatedTest, RunningApplicationIsLeftAloneWithoutLaunchOrSlice) {
    world().applications[app] = Application{location, true, {}, {}};
    const Agent agent = start();
    launchHidden(agent, app);
    EXPECT_EQ(callOps(), Ops{"isRunning"});
    EXPECT_EQ(virtualSeconds(), 0);
}

TEST_F(SimulatedTest, ApplicationWithoutLocationIsNeitherLaunchedNorAwaited) {
    world().applications["org.example.nowhere"] = Application{std::nullopt, false, 1.0, {}};
    const Agent agent = start();
    launchHidden(agent, app);
    launchHidden(agent, "org.example.nowhere");
    EXPECT_EQ(callOps(), (Ops{"isRunning", "locate", "isRunning", "locate"}));
    EXPECT_EQ(virtualSeconds(), 0);
}

TEST_F(SimulatedTest, LaunchThatNeverRunsWaitsTenSecondsAndLooksOnceMore) {
    world().applications[app] = Application{location, false, std::nullopt, {}};
    const Agent agent = start();
    launchHidden(agent, app);
    EXPECT_EQ(callsNamed("openApplication"), Ops{location + " background hidden"});
    // The deadline is read after the launch request has returned, and the
    // running test comes before the deadline test on the last pass too.
    EXPECT_EQ(callOps(), joined({launchStart, repeated(waitPass, 100), deadlineEnd}));
    expectSlicesOf(0.1);
    EXPECT_EQ(virtualSeconds(), 10.0);
}

struct EarlyEnd {
    const char* name;
    double runsAfter;
    double endsAt;
};

void PrintTo(const EarlyEnd& c, std::ostream* out) {
    *out << c.name << ": runs after " << c.runsAfter << " s";
}

class LaunchEarlyEndTest : public SimulatedTest, public ::testing::WithParamInterface<EarlyEnd> {};

TEST_P(LaunchEarlyEndTest, EndsAtTheFirstCheckAfterTheApplicationRuns) {
    world().applications[app] = Application{location, false, GetParam().runsAfter, {}};
    const Agent agent = start();
    launchHidden(agent, app);
    EXPECT_NEAR(virtualSeconds(), GetParam().endsAt, 1e-9);
    EXPECT_LT(virtualSeconds() - GetParam().runsAfter, 0.1 + 1e-9);
    // The wait ended on a running test, not on the deadline.
    EXPECT_EQ(callOps().back(), "isRunning");
    expectSlicesOf(0.1);
}

INSTANTIATE_TEST_SUITE_P(Delays, LaunchEarlyEndTest,
                         ::testing::Values(EarlyEnd{"alreadyRunning", 0.0, 0.0},
                                           EarlyEnd{"onASliceEdge", 2.0, 2.0},
                                           EarlyEnd{"withinASlice", 2.05, 2.1},
                                           EarlyEnd{"inTheLastSlice", 9.95, 10.0}),
                         caseName);

TEST_F(SimulatedTest, RunLoopThatReturnsAtOnceStillEndsAtTheDeadline) {
    world().runLoopReturnsAtOnce = true;
    world().applications[app] = Application{location, false, std::nullopt, {}};
    const Agent agent = start();
    launchHidden(agent, app);
    EXPECT_GE(virtualSeconds(), 10.0);
    EXPECT_LE(virtualSeconds(), 10.0 + world().atOnceCostMicros / 1e6);
    EXPECT_EQ(callOps().back(), "monotonicNow");
    EXPECT_EQ(sliceLengths().size(), 10000u);
}

TEST_F(SimulatedTest, RunLoopThatReturnsAtOnceStillEndsWhenTheApplicationRuns) {
    world().runLoopReturnsAtOnce = true;
    world().applications[app] = Application{location, false, 2.0, {}};
    const Agent agent = start();
    launchHidden(agent, app);
    EXPECT_EQ(virtualSeconds(), 2.0);
    EXPECT_EQ(callOps().back(), "isRunning");
}

// Setting the system date during the wait moves neither its end nor its
// slices: the deadline is on the monotonic clock.
struct ClockJumps {
    const char* name;
    std::vector<std::pair<std::int64_t, double>> jumps;
};

void PrintTo(const ClockJumps& c, std::ostream* out) {
    *out << c.name << ": " << ::testing::PrintToString(c.jumps);
}

class LaunchClockJumpTest : public SimulatedTest,
                            public ::testing::WithParamInterface<ClockJumps> {};

TEST_P(LaunchClockJumpTest, WaitStillLastsTenSeconds) {
    world().wallClockJumps = GetParam().jumps;
    world().applications[app] = Application{location, false, std::nullopt, {}};
    const Agent agent = start();
    launchHidden(agent, app);
    EXPECT_EQ(virtualSeconds(), 10.0);
    EXPECT_EQ(sliceLengths().size(), 100u);
    expectSlicesOf(0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Jumps, LaunchClockJumpTest,
    ::testing::Values(ClockJumps{"anHourBack", {{3000000, -3600.0}}},
                      ClockJumps{"anHourAhead", {{3000000, 3600.0}}},
                      ClockJumps{"aDayBackThenAhead", {{2000000, -86400.0}, {7000000, 90000.0}}}),
    caseName);

} // namespace
} // namespace kestrum
