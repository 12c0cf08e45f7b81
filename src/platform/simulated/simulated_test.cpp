// The simulation's own logic, where it could be wrong.
#include "platform/simulated/simulated.h"

#include "support/simulated_agent.h"

namespace kestrum::simulated {
namespace {

using kestrum::testing::SimulatedTest;
// Short name for the shared simulated table that each test drives.
const platform::Platform& sim() { return simulatedPlatform(); }

// Sleeping 60000 µs and then slicing to the wall time plus 0.1 s adds 100000 µs more, for 160000
// µs, which monotonicNow reports as 0.16 s.
TEST_F(SimulatedTest, SleepsAndSlicesAdvanceTheVirtualClockOnly) {
    sim().events.sleepMicroseconds(60000);
    EXPECT_EQ(world().now, 60000);
    const double wall = sim().applications.wallClockNow();
    sim().applications.runLoopUntil(wall + 0.1);
    EXPECT_EQ(world().now, 160000);
    EXPECT_DOUBLE_EQ(sim().applications.monotonicNow(), 0.16);
}

// The jump of -3600 s is due at 100000 µs. Sleeping exactly that long reaches it, because jumps
// with at <= now count, so the wall clock moves by -3600 + 0.1 while the monotonic clock shows
// 0.1.
TEST_F(SimulatedTest, WallClockJumpsLeaveTheMonotonicClockAlone) {
    world().wallClockJumps = {{100000, -3600.0}};
    const double before = sim().applications.wallClockNow();
    sim().events.sleepMicroseconds(100000);
    EXPECT_NEAR(sim().applications.wallClockNow() - before, -3600.0 + 0.1, 1e-6);
    EXPECT_DOUBLE_EQ(sim().applications.monotonicNow(), 0.1);
}

// From time 0, a slice that returns at once moves the clock by atOnceCostMicros only, not by the
// full 0.1 s asked for.
TEST_F(SimulatedTest, RunLoopThatReturnsAtOnceStillCostsALittleTime) {
    world().runLoopReturnsAtOnce = true;
    sim().applications.runLoopUntil(sim().applications.wallClockNow() + 0.1);
    EXPECT_EQ(world().now, world().atOnceCostMicros);
}

// The handler is due at 250000 µs. A sleep to 200000 does not cross that point. The next sleep, to
// 300000, fires it with now set to 250000 and then finishes at 300000.
TEST_F(SimulatedTest, DelayedHandlerFiresDuringTheSliceThatCrossesItsTime) {
    world().handlerMode = HandlerMode::afterDelay;
    world().handlerDelay = 0.25;
    world().handlerAnswer = false;
    auto request = sim().permissions.lookupRequest(sim().permissions.openLibrary("x", 2),
                                                   "TCCAccessRequest");
    ASSERT_TRUE(request);
    std::optional<bool> answer;
    std::int64_t firedAt = -1;
    // Keeps the answer and the virtual time it arrived, to show both when and what the handler
    // answered.
    request(nullptr, nullptr, [&](bool granted) {
        answer = granted;
        firedAt = world().now;
    });
    EXPECT_FALSE(answer);
    sim().events.sleepMicroseconds(200000);
    EXPECT_FALSE(answer);
    sim().events.sleepMicroseconds(100000);
    EXPECT_EQ(answer, false);
    EXPECT_EQ(firedAt, 250000);
    EXPECT_EQ(world().now, 300000);
}

// The id is already set when request returns, and it differs from the test's thread, because
// answer joins the thread before returning.
TEST_F(SimulatedTest, OtherThreadHandlerRunsOnAnotherThreadBeforeTheRequestReturns) {
    world().handlerMode = HandlerMode::otherThread;
    auto request = sim().permissions.lookupRequest(sim().permissions.openLibrary("x", 2),
                                                   "TCCAccessRequest");
    std::thread::id ranOn;
    request(nullptr, nullptr, [&](bool) { ranOn = std::this_thread::get_id(); });
    EXPECT_NE(ranOn, std::thread::id{});
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

// Dropping the handler creates and releases a lock, logging calls. reset drops kept handlers
// before wiping the world, so those calls vanish with the log and no lock stays counted.
TEST_F(SimulatedTest, ResetDropsKeptHandlersBeforeItClearsTheLog) {
    world().handlerMode = HandlerMode::never;
    auto request = sim().permissions.lookupRequest(sim().permissions.openLibrary("x", 2),
                                                   "TCCAccessRequest");
    // A handler that records a call as it is destroyed, like one that owns a
    // lock it releases.
    auto releasesOnDrop = std::shared_ptr<int>(new int(0), [](int* value) {
        sim().applications.releaseLock(sim().applications.createLock());
        delete value;
    });
    request(nullptr, nullptr, [releasesOnDrop](bool) {});
    // From here the kept handler holds the last reference, so only its destruction in reset runs
    // the deleter.
    releasesOnDrop.reset();
    reset();
    EXPECT_TRUE(callOps().empty());
    EXPECT_EQ(world().liveLocks, 0);
}

// A lookup answers only its own symbol name, goes empty once its availability flag is off, and
// openLibrary itself returns null once the library flag is off.
TEST_F(SimulatedTest, LookupsAnswerOnlyTheirOwnNameAndOnlyWhenPresent) {
    auto* library = sim().permissions.openLibrary("x", 2);
    EXPECT_TRUE(sim().permissions.lookupPreflight(library, "TCCAccessPreflight"));
    EXPECT_FALSE(sim().permissions.lookupPreflight(library, "TCCAccessRequest"));
    world().preflightAvailable = false;
    EXPECT_FALSE(sim().permissions.lookupPreflight(library, "TCCAccessPreflight"));
    world().libraryAvailable = false;
    EXPECT_EQ(sim().permissions.openLibrary("x", 2), nullptr);
}

TEST_F(SimulatedTest, ApplicationShowsUpAsRunningAfterItsLaunchDelay) {
    // Launched at time 0 with runsAfterLaunch 2.0 s, the application shows up at 2000000 µs. At
    // 1999999 µs it is not yet running; one more microsecond crosses the mark.
    world().applications["org.example.app"] = {"/Applications/Example.app", false, 2.0, {}};
    EXPECT_FALSE(sim().applications.isRunning("org.example.app"));
    sim().applications.openApplication("/Applications/Example.app", {false, true}, {});
    sim().events.sleepMicroseconds(1999999);
    EXPECT_FALSE(sim().applications.isRunning("org.example.app"));
    sim().events.sleepMicroseconds(1);
    EXPECT_TRUE(sim().applications.isRunning("org.example.app"));
    EXPECT_FALSE(sim().applications.locate("org.example.unknown"));
}

// Answers {-1, 0}: three asks give -1, 0 and 0 as the counter clamps to the last entry. Releasing
// brings liveAddresses back to 0, and an identifier in withoutAddress gets a null address.
TEST_F(SimulatedTest, AutomationAnswersAdvancePerAskAndRepeatTheLast) {
    world().automationAnswers["a"] = {-1, 0};
    auto* address = sim().permissions.createAppleEventAddress("a");
    auto ask = [&] {
        return sim().permissions.determinePermissionToAutomate(address, platform::typeWildCard,
                                                               platform::typeWildCard, true);
    };
    EXPECT_EQ(ask(), -1);
    EXPECT_EQ(ask(), 0);
    EXPECT_EQ(ask(), 0);
    sim().permissions.releaseAppleEventAddress(address);
    EXPECT_EQ(world().liveAddresses, 0);
    world().withoutAddress.insert("b");
    EXPECT_EQ(sim().permissions.createAppleEventAddress("b"), nullptr);
}

// With creation 1 failing, the first keyboard event is made and the second comes back null. The
// posted event keeps its text, flags and source, and releasing it leaves no live event.
TEST_F(SimulatedTest, ChosenCreationsFailAndTheRestArePostedWithTheirFields) {
    world().failingCreations = {1};
    auto* source = sim().events.createSource(platform::hidSystemState);
    auto* first = sim().events.createKeyboardEvent(source, 4, true);
    EXPECT_EQ(sim().events.createKeyboardEvent(source, 4, false), nullptr);
    ASSERT_NE(first, nullptr);
    const char16_t units[] = u"h\u00e9";
    sim().events.setUnicodeString(first, units, 2);
    sim().events.setFlags(first, 0x20000);
    sim().events.post(platform::hidEventTap, first);
    sim().events.release(first);
    ASSERT_EQ(world().posted.size(), 1u);
    EXPECT_EQ(world().posted[0].unicode, u"h\u00e9");
    EXPECT_EQ(world().posted[0].flags, 0x20000u);
    EXPECT_TRUE(world().posted[0].fromSource);
    EXPECT_EQ(world().liveEvents, 0);
}

// With capacity 4, "abcdef" comes out as 4 bytes and then 2. The empty chunk is skipped inside the
// read loop, "g" gives 1, the end gives 0, and inputError turns that end into -1.
TEST_F(SimulatedTest, InputChunksLargerThanTheBufferComeOverSeveralReads) {
    world().inputChunks = {"abcdef", "", "g"};
    char buffer[4];
    EXPECT_EQ(sim().streams.readInput(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(sim().streams.readInput(buffer, 4), 2);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    EXPECT_EQ(sim().streams.readInput(buffer, 4), 1);
    EXPECT_EQ(buffer[0], 'g');
    EXPECT_EQ(sim().streams.readInput(buffer, 4), 0);
    world().inputError = true;
    EXPECT_EQ(sim().streams.readInput(buffer, 4), -1);
}

// Before line buffering nothing leaves the process. After it, writing "c\nd" lets out up to the
// last line feed, "a\nbc\n", and only a flush sends the trailing "d".
TEST_F(SimulatedTest, LineBufferedOutputLeavesAtEveryLineFeed) {
    sim().streams.writeOutput("a\nb");
    EXPECT_EQ(world().flushedOutput, "");
    sim().streams.lineBufferOutput();
    sim().streams.writeOutput("c\nd");
    EXPECT_EQ(world().flushedOutput, "a\nbc\n");
    sim().streams.flushOutput();
    EXPECT_EQ(world().flushedOutput, "a\nbc\nd");
}

} // namespace
} // namespace kestrum::simulated

namespace kestrum::simulated {
namespace {

using kestrum::testing::SimulatedTest;

// reset restores the default of true and clears the log, so only the call made after it remains
// named.
TEST_F(SimulatedTest, AutomationIsSupportedUntilATestSaysOtherwise) {
    EXPECT_TRUE(simulatedPlatform().permissions.automationSupported());
    world().automationSupported = false;
    EXPECT_FALSE(simulatedPlatform().permissions.automationSupported());
    reset();
    EXPECT_TRUE(simulatedPlatform().permissions.automationSupported());
    EXPECT_EQ(callsNamed("automationSupported").size(), 1u); // reset dropped the log
}

} // namespace
} // namespace kestrum::simulated
