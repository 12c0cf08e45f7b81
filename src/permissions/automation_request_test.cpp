#include "permissions/permissions.h"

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
const Ops ask{"automationSupported", "createAppleEventAddress", "determinePermissionToAutomate",
              "releaseAppleEventAddress"};
const Ops retry = joined({{"monotonicNow", "wallClockNow", "runLoopUntil"}, ask});
const Ops written{"writeOutput", "flushOutput"};

class FinalAnswerTest
    : public SimulatedTest,
      public ::testing::WithParamInterface<std::pair<std::int32_t, PermissionState>> {};

TEST_P(FinalAnswerTest, FirstAnswerOtherThanUnknownIsNeverAskedAgain) {
    world().automationAnswers[app] = {GetParam().first, -600};
    const Agent agent = start();
    requestAutomation(agent, {app});
    EXPECT_EQ(callOps(), joined({{"automationSupported", "isRunning", "locate"}, ask, {"monotonicNow"}, written}));
    EXPECT_EQ(callsNamed("determinePermissionToAutomate"),
              Ops{app + " 707406378 707406378 ask"});
    EXPECT_EQ(outputLines(), Ops{"{\"automation\":{\"" + app + "\":\"" + GetParam().second + "\"}}"});
}

INSTANTIATE_TEST_SUITE_P(Answers, FinalAnswerTest,
                         ::testing::Values(std::pair<std::int32_t, PermissionState>{0, "granted"},
                                           std::pair<std::int32_t, PermissionState>{-1743, "denied"},
                                           std::pair<std::int32_t, PermissionState>{-1744,
                                                                                    "missing"}),
                         [](const auto& info) { return info.param.second; });

TEST_F(SimulatedTest, UnknownIsAskedEveryFifthOfASecondUntilFiveSecondsAfterTheFirstAnswer) {
    const Agent agent = start();
    requestAutomation(agent, {app});
    EXPECT_EQ(callOps(), joined({{"automationSupported", "isRunning", "locate"}, ask, {"monotonicNow"},
                                 repeated(retry, 25), {"monotonicNow"}, written}));
    expectSlicesOf(0.2);
    EXPECT_EQ(virtualSeconds(), 5.0);
    EXPECT_EQ(world().liveAddresses, 0);
    EXPECT_EQ(outputLines(), Ops{"{\"automation\":{\"" + app + "\":\"unknown\"}}"});
}

TEST_F(SimulatedTest, RetriesEndAtTheFirstDecidedAnswerIncludingTheLastOne) {
    for (int unknowns : {1, 2, 25}) {
        testing::resetPlatform();
        std::vector<std::int32_t> answers(unknowns, -600);
        answers.push_back(-1743);
        world().automationAnswers[app] = answers;
        const Agent agent = start();
        requestAutomation(agent, {app});
        EXPECT_EQ(callsNamed("determinePermissionToAutomate").size(), answers.size());
        EXPECT_EQ(sliceLengths().size(), static_cast<std::size_t>(unknowns));
        EXPECT_EQ(outputLines(), Ops{"{\"automation\":{\"" + app + "\":\"denied\"}}"});
    }
}

TEST_F(SimulatedTest, TargetWithoutAddressIsRetriedAsUnknownWithoutAsking) {
    world().withoutAddress.insert(app);
    const Agent agent = start();
    requestAutomation(agent, {app});
    EXPECT_TRUE(callsNamed("determinePermissionToAutomate").empty());
    EXPECT_EQ(callsNamed("createAppleEventAddress").size(), 26u);
    EXPECT_EQ(outputLines(), Ops{"{\"automation\":{\"" + app + "\":\"unknown\"}}"});
}

TEST_F(SimulatedTest, AutomationWaitIgnoresTheWallClockBeingSet) {
    for (const auto& jumps : {std::vector<std::pair<std::int64_t, double>>{{1000000, -3600.0}},
                              std::vector<std::pair<std::int64_t, double>>{{1000000, 3600.0}},
                              std::vector<std::pair<std::int64_t, double>>{{1000000, -60.0},
                                                                           {3000000, 7200.0}}}) {
        testing::resetPlatform();
        world().wallClockJumps = jumps;
        const Agent agent = start();
        requestAutomation(agent, {app});
        EXPECT_EQ(virtualSeconds(), 5.0);
        EXPECT_EQ(sliceLengths().size(), 25u);
        expectSlicesOf(0.2);
    }
}

// Where in the call log the first (or last) call of the op about the target is.
std::ptrdiff_t indexOf(const std::string& op, const std::string& target, bool last = false) {
    const auto& calls = simulated::world().calls;
    std::ptrdiff_t found = -1;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].op == op && calls[i].args.starts_with(target)) {
            found = static_cast<std::ptrdiff_t>(i);
            if (!last) break;
        }
    }
    return found;
}

TEST_F(SimulatedTest, TargetsAreHandledOneAfterTheOtherLaunchAndQuestionIncluded) {
    world().applications["com.apple.systemevents"] =
        Application{"/System/Events.app", false, 1.0, {}};
    world().applications["com.apple.finder"] = Application{"/System/Finder.app", false, 3.0, {}};
    world().automationAnswers["com.apple.systemevents"] = {-600, 0};
    world().automationAnswers["com.apple.finder"] = {-1744};
    const Agent agent = start({"request-automation"});
    requestAutomation(agent, agent.automationTargets);
    // The second target's running test comes only after the first target's
    // last ask.
    const auto lastAskOfFirst =
        indexOf("determinePermissionToAutomate", "com.apple.systemevents", true);
    EXPECT_GE(lastAskOfFirst, 0);
    EXPECT_LT(lastAskOfFirst, indexOf("isRunning", "com.apple.finder"));
    EXPECT_EQ(callsNamed("openApplication"),
              (Ops{"/System/Events.app background hidden", "/System/Finder.app background hidden"}));
    // 1 s launch, one 0.2 s slice before the second answer, 3 s launch.
    EXPECT_NEAR(virtualSeconds(), 4.2, 1e-9);
    EXPECT_EQ(outputLines(), Ops{"{\"automation\":{\"com.apple.finder\":\"missing\","
                                 "\"com.apple.systemevents\":\"granted\"}}"});
}

TEST_F(SimulatedTest, RepeatedTargetGoesThroughEveryStepAgainAndTheLastAnswerStands) {
    world().applications["com.apple.finder"] = Application{"/System/Finder.app", false, 1.0, {}};
    world().automationAnswers["com.apple.finder"] = {-1744, -600, 0};
    const Agent agent = start();
    requestAutomation(agent, {"com.apple.finder", "com.apple.finder"});
    // The second launch finds the application running and returns at once.
    // One test before the launch, eleven in the wait (0.0 s to 1.0 s), one
    // for the repeat.
    EXPECT_EQ(callsNamed("isRunning").size(), 1u + 11u + 1u);
    EXPECT_EQ(callsNamed("openApplication").size(), 1u);
    EXPECT_EQ(callsNamed("determinePermissionToAutomate").size(), 3u);
    EXPECT_EQ(outputLines(), Ops{"{\"automation\":{\"com.apple.finder\":\"granted\"}}"});
}

TEST_F(SimulatedTest, WithoutAppleEventsEveryTargetIsUnsupportedAtOnce) {
    world().automationSupported = false;
    if (agentPlatform().permissions.automationSupported()) {
        GTEST_SKIP() << "the desktop under test always has Apple Events";
    }
    world().applications[app] = {"/apps/example", false, 1.0, {}};
    const Agent agent = start();
    requestAutomation(agent, {app, "com.apple.finder"});
    EXPECT_EQ(world().output, "{\"automation\":{\"com.apple.finder\":\"unsupported\","
                              "\"org.example.app\":\"unsupported\"}}\n");
    EXPECT_TRUE(callsNamed("runLoopUntil").empty());
    EXPECT_TRUE(callsNamed("determinePermissionToAutomate").empty());
    EXPECT_EQ(world().now, 0);
}

TEST_F(SimulatedTest, NoTargetsPrintsAnEmptyObject) {
    const Agent agent = start();
    requestAutomation(agent, {});
    EXPECT_EQ(callOps(), written);
    EXPECT_EQ(outputLines(), Ops{"{\"automation\":{}}"});
}

} // namespace
} // namespace kestrum
