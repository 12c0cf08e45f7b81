#include "permissions/permissions.h"

#include "support/simulated_agent.h"

namespace kestrum {
namespace {

using simulated::callOps;
using simulated::callsNamed;
using testing::outputLines;
using testing::SimulatedTest;
using Ops = std::vector<std::string>;

TEST_F(SimulatedTest, StatusConsultsThePlatformInOrderAndPrintsOneSortedLine) {
    world().trusted = true;
    world().automationAnswers["com.apple.systemevents"] = {0};
    world().automationAnswers["com.apple.finder"] = {-1744};
    world().preflightResult = 1;
    const Agent agent = start({"status"});
    status(agent);
    EXPECT_EQ(callOps(),
              (Ops{"automationSupported", "createAppleEventAddress",
                   "determinePermissionToAutomate", "releaseAppleEventAddress",
                   "automationSupported", "createAppleEventAddress",
                   "determinePermissionToAutomate", "releaseAppleEventAddress", "isProcessTrusted",
                   "preflightScreenCapture", "isOperatingSystemAtLeast", "lookup",
                   "TCCAccessPreflight", "writeOutput", "flushOutput"}));
    EXPECT_EQ(callsNamed("createAppleEventAddress"),
              (Ops{"com.apple.systemevents", "com.apple.finder"}));
    EXPECT_EQ(world().output,
              "{\"accessibility\":true,\"audio\":\"denied\",\"automation\":{\"com.apple.finder\":"
              "\"missing\",\"com.apple.systemevents\":\"granted\"},\"screen\":false}\n");
}

TEST_F(SimulatedTest, StatusNeverPromptsAndReportsEveryTargetWhateverItsState) {
    world().screenPreflight = true;
    world().osMinor = 1;
    world().osMajor = 14;
    world().withoutAddress.insert("com.apple.finder");
    world().automationAnswers["com.apple.systemevents"] = {-1743};
    const Agent agent = start({"status"});
    status(agent);
    for (const std::string& args : callsNamed("determinePermissionToAutomate")) {
        EXPECT_TRUE(args.ends_with(" noask")) << args;
    }
    EXPECT_TRUE(callsNamed("requestScreenCapture").empty());
    EXPECT_TRUE(callsNamed("lookup").empty());
    EXPECT_EQ(outputLines(),
              Ops{"{\"accessibility\":false,\"audio\":\"unsupported\",\"automation\":{"
                  "\"com.apple.finder\":\"unknown\",\"com.apple.systemevents\":\"denied\"},"
                  "\"screen\":true}"});
}

TEST_F(SimulatedTest, StatusAsksARepeatedTargetTwiceAndKeepsTheLastAnswer) {
    world().automationAnswers["org.example.app"] = {-1744, 0};
    Agent agent = start({"status"});
    agent.automationTargets = {"org.example.app", "org.example.app"};
    status(agent);
    EXPECT_EQ(callsNamed("determinePermissionToAutomate").size(), 2u);
    EXPECT_EQ(outputLines(),
              Ops{"{\"accessibility\":false,\"audio\":\"missing\",\"automation\":{"
                  "\"org.example.app\":\"granted\"},\"screen\":false}"});
}

} // namespace
} // namespace kestrum
