#include "permissions/permissions.h"

#include "permissions/wait_checks.h"
#include "support/cases.h"
#include "support/simulated_agent.h"

#include <cmath>

namespace kestrum {
namespace {

using simulated::callOps;
using simulated::callsNamed;
using simulated::HandlerMode;
using namespace testing;
using Ops = std::vector<std::string>;

const Ops request{"isOperatingSystemAtLeast", "lookup", "createLock", "TCCAccessRequest"};
const Ops handlerWrite{"lock", "unlock"};
const Ops look{"monotonicNow", "lock", "unlock"};
const Ops slice{"wallClockNow", "runLoopUntil"};
const Ops probe{"isOperatingSystemAtLeast", "lookup", "TCCAccessPreflight"};

// Whoever takes the lock, handler or waiting thread, gives it back before
// anything else happens: never across a slice or another platform call.
void expectLockHeldOnlyForOneAccess() {
    const Ops ops = callOps();
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (ops[i] != "lock") continue;
        ASSERT_LT(i + 1, ops.size());
        EXPECT_EQ(ops[i + 1], "unlock") << "after lock at call " << i;
    }
}

class AudioRequestTest : public SimulatedTest {
protected:
    PermissionState requestNow() {
        const Agent agent = start({"request-audio"});
        const PermissionState state = requestSystemAudio(agent);
        expectLockHeldOnlyForOneAccess();
        return state;
    }
};

TEST_F(AudioRequestTest, OldSystemReturnsUnsupportedWithoutAnyLookup) {
    world().osMajor = 14;
    world().osMinor = 1;
    EXPECT_EQ(requestNow(), "unsupported");
    EXPECT_EQ(callOps(), Ops{"isOperatingSystemAtLeast"});
    EXPECT_EQ(callsNamed("isOperatingSystemAtLeast"), Ops{"14 2 0"});
}

TEST_F(AudioRequestTest, WithoutLibraryOrRequestFunctionNothingIsAsked) {
    world().libraryAvailable = false;
    EXPECT_EQ(requestNow(), "unknown");
    EXPECT_EQ(callOps(), Ops{"isOperatingSystemAtLeast"});
    testing::resetPlatform();
    world().requestAvailable = false;
    EXPECT_EQ(requestNow(), "unknown");
    EXPECT_EQ(callOps(), (Ops{"isOperatingSystemAtLeast", "lookup"}));
    EXPECT_EQ(callsNamed("lookup"), Ops{"TCCAccessRequest"});
}

TEST_F(AudioRequestTest, HandlerCalledBeforeTheRequestReturnsEndsTheWaitWithoutASlice) {
    world().preflightResult = 0;
    EXPECT_EQ(requestNow(), "granted");
    EXPECT_EQ(callOps(), joined({request, handlerWrite, {"monotonicNow"}, look, {"releaseLock"},
                                 probe}));
    EXPECT_EQ(callsNamed("TCCAccessRequest"), Ops{"kTCCServiceAudioCapture null"});
    EXPECT_EQ(virtualSeconds(), 0);
    EXPECT_EQ(world().liveLocks, 0);
}

TEST_F(AudioRequestTest, HandlerOnAnotherThreadEndsTheWaitTheSameWay) {
    world().handlerMode = HandlerMode::otherThread;
    EXPECT_EQ(requestNow(), "missing");
    EXPECT_EQ(callOps(), joined({request, handlerWrite, {"monotonicNow"}, look, {"releaseLock"},
                                 probe}));
    EXPECT_EQ(world().liveLocks, 0);
}

// The handler's answer only ends the wait; the fresh probe decides.
struct DelayedCase {
    const char* name;
    double delay;
    bool answer;
    std::intptr_t preflight;
    double endsAt;
    PermissionState expected;
};

void PrintTo(const DelayedCase& c, std::ostream* out) { *out << c.name; }

class DelayedAnswerTest : public AudioRequestTest,
                          public ::testing::WithParamInterface<DelayedCase> {};

TEST_P(DelayedAnswerTest, WaitEndsAtTheFirstLookAfterTheAnswer) {
    const DelayedCase c = GetParam();
    world().handlerMode = HandlerMode::afterDelay;
    world().handlerDelay = c.delay;
    world().handlerAnswer = c.answer;
    world().preflightResult = c.preflight;
    EXPECT_EQ(requestNow(), c.expected);
    const int slices = static_cast<int>(std::lround(c.endsAt / 0.1));
    // The handler runs inside the slice that crosses its time; the next pass
    // looks at the cell, unless that pass already finds the deadline reached.
    const Ops lastPass = c.endsAt < 180.0 ? look : Ops{"monotonicNow"};
    EXPECT_EQ(callOps(), joined({request, {"monotonicNow"}, repeated(joined({look, slice}), slices),
                                 handlerWrite, lastPass, {"releaseLock"}, probe}));
    EXPECT_NEAR(virtualSeconds(), c.endsAt, 1e-9);
    expectSlicesOf(0.1);
    EXPECT_EQ(sliceLengths().size(), static_cast<std::size_t>(slices));
    EXPECT_EQ(world().liveLocks, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DelayedAnswerTest,
    ::testing::Values(DelayedCase{"grantedWithinASlice", 2.05, true, 0, 2.1, "granted"},
                      DelayedCase{"refusedButProbeGrants", 2.0, false, 0, 2.0, "granted"},
                      DelayedCase{"deniedEarly", 0.3, true, 1, 0.3, "denied"},
                      DelayedCase{"missingAtTheDeadline", 179.95, true, 2, 180.0, "missing"}),
    caseName);

TEST_F(AudioRequestTest, HandlerThatNeverAnswersWaitsTheFullTimeThenTheProbeDecides) {
    world().handlerMode = HandlerMode::never;
    world().preflightResult = 1;
    EXPECT_EQ(requestNow(), "denied");
    EXPECT_EQ(callOps(), joined({request, {"monotonicNow"}, repeated(joined({look, slice}), 1800),
                                 {"monotonicNow"}, probe}));
    EXPECT_EQ(virtualSeconds(), 180.0);
    expectSlicesOf(0.1);
}

TEST_F(AudioRequestTest, LateHandlerWritesIntoACellThatIsStillAlive) {
    world().handlerMode = HandlerMode::never;
    EXPECT_EQ(requestNow(), "missing");
    // The platform still holds the handler, and with it the cell and lock.
    EXPECT_EQ(world().liveLocks, 1);
    const std::size_t before = callOps().size();
    simulated::fireAudioHandlers(true);
    const Ops ops = callOps();
    EXPECT_EQ(Ops(ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end()), handlerWrite);
    world().keptHandlers.clear();
    EXPECT_EQ(world().liveLocks, 0);
    EXPECT_EQ(callOps().back(), "releaseLock");
}

TEST_F(AudioRequestTest, RequestPresentButPreflightAbsentIsUnknownAfterTheWait) {
    world().preflightAvailable = false;
    world().handlerMode = HandlerMode::afterDelay;
    world().handlerDelay = 1.0;
    EXPECT_EQ(requestNow(), "unknown");
    EXPECT_EQ(callsNamed("TCCAccessRequest").size(), 1u);
    EXPECT_EQ(callsNamed("lookup"), (Ops{"TCCAccessRequest", "TCCAccessPreflight"}));
    EXPECT_EQ(virtualSeconds(), 1.0);
}

TEST_F(AudioRequestTest, WaitIgnoresTheWallClockBeingSet) {
    for (const auto& jumps : {std::vector<std::pair<std::int64_t, double>>{{60000000, -3600.0}},
                              std::vector<std::pair<std::int64_t, double>>{{60000000, 3600.0}},
                              std::vector<std::pair<std::int64_t, double>>{{10000000, -600.0},
                                                                           {90000000, 86400.0}}}) {
        testing::resetPlatform();
        world().handlerMode = HandlerMode::never;
        world().wallClockJumps = jumps;
        requestNow();
        EXPECT_EQ(virtualSeconds(), 180.0);
        EXPECT_EQ(sliceLengths().size(), 1800u);
        expectSlicesOf(0.1);
    }
}

} // namespace
} // namespace kestrum
