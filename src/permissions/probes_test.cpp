#include "permissions/probes.h"

#include "support/cases.h"
#include "support/simulated_agent.h"

namespace kestrum {
namespace {

using simulated::callOps;
using simulated::callsNamed;
using testing::agentPlatform;
using testing::SimulatedTest;
using Ops = std::vector<std::string>;

struct AutomationCase {
    const char* name;
    std::int32_t result;
    bool ask;
    PermissionState expected;
};

void PrintTo(const AutomationCase& c, std::ostream* out) { *out << c.name; }

class AutomationProbeTest : public SimulatedTest,
                            public ::testing::WithParamInterface<AutomationCase> {};

TEST_P(AutomationProbeTest, MapsTheResultAndReleasesTheAddress) {
    const AutomationCase c = GetParam();
    world().automationAnswers["org.example.app"] = {c.result};
    const Agent agent = start();
    EXPECT_EQ(automation(agent, "org.example.app", c.ask), c.expected);
    EXPECT_EQ(callOps(), (Ops{"automationSupported", "createAppleEventAddress",
                              "determinePermissionToAutomate", "releaseAppleEventAddress"}));
    // Both wildcards ("****") and the ask flag passed through unchanged.
    EXPECT_EQ(callsNamed("determinePermissionToAutomate"),
              Ops{std::string("org.example.app 707406378 707406378 ") + (c.ask ? "ask" : "noask")});
    EXPECT_EQ(world().liveAddresses, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Results, AutomationProbeTest,
    ::testing::Values(AutomationCase{"granted", 0, false, "granted"},
                      AutomationCase{"grantedAsking", 0, true, "granted"},
                      AutomationCase{"denied", -1743, false, "denied"},
                      AutomationCase{"missingAsking", -1744, true, "missing"},
                      // Only the two known refusals are refusals: anything else is unknown.
                      AutomationCase{"notRunning", -600, false, "unknown"},
                      AutomationCase{"oneBelowDenied", -1742, true, "unknown"},
                      AutomationCase{"oneAboveMissing", -1745, false, "unknown"},
                      AutomationCase{"positive", 1, false, "unknown"}),
    testing::caseName);

TEST_F(SimulatedTest, AutomationWithoutAddressIsUnknownAndNeverAsks) {
    world().withoutAddress.insert("org.example.app");
    world().automationAnswers["org.example.app"] = {0};
    const Agent agent = start();
    EXPECT_EQ(automation(agent, "org.example.app", true), "unknown");
    EXPECT_EQ(callOps(), (Ops{"automationSupported", "createAppleEventAddress"}));
}

TEST_F(SimulatedTest, AutomationWhereAppleEventsDoNotExistIsUnsupportedAndNeverAsks) {
    world().automationSupported = false;
    if (agentPlatform().permissions.automationSupported()) {
        GTEST_SKIP() << "the desktop under test always has Apple Events";
    }
    world().automationAnswers["org.example.app"] = {0};
    const Agent agent = start();
    for (bool ask : {false, true}) EXPECT_EQ(automation(agent, "org.example.app", ask), "unsupported");
    EXPECT_EQ(callOps(), (Ops{"automationSupported", "automationSupported"}));
}

struct AudioCase {
    const char* name;
    int major, minor, patch;
    bool library;
    bool preflight;
    std::intptr_t result;
    PermissionState expected;
    Ops ops;
};

void PrintTo(const AudioCase& c, std::ostream* out) { *out << c.name; }

const Ops fullProbe{"isOperatingSystemAtLeast", "lookup", "TCCAccessPreflight"};

class AudioProbeTest : public SimulatedTest, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(AudioProbeTest, TestsVersionThenHandleThenFunctionThenMapsTheResult) {
    const AudioCase c = GetParam();
    world().osMajor = c.major;
    world().osMinor = c.minor;
    world().osPatch = c.patch;
    world().libraryAvailable = c.library;
    world().preflightAvailable = c.preflight;
    world().preflightResult = c.result;
    const Agent agent = start();
    EXPECT_EQ(systemAudio(agent), c.expected);
    EXPECT_EQ(callOps(), c.ops);
    EXPECT_EQ(callsNamed("isOperatingSystemAtLeast"), Ops{"14 2 0"});
    if (c.ops == fullProbe) {
        EXPECT_EQ(callsNamed("lookup"), Ops{"TCCAccessPreflight"});
        EXPECT_EQ(callsNamed("TCCAccessPreflight"), Ops{"kTCCServiceAudioCapture null"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioProbeTest,
    ::testing::Values(
        AudioCase{"granted", 15, 0, 0, true, true, 0, "granted", fullProbe},
        AudioCase{"denied", 14, 2, 0, true, true, 1, "denied", fullProbe},
        AudioCase{"two", 14, 2, 0, true, true, 2, "missing", fullProbe},
        AudioCase{"minusOne", 14, 3, 0, true, true, -1, "missing", fullProbe},
        AudioCase{"oldEvenWithLibrary", 14, 1, 9, true, true, 0, "unsupported",
                  {"isOperatingSystemAtLeast"}},
        AudioCase{"oldMajor", 13, 9, 9, true, true, 0, "unsupported", {"isOperatingSystemAtLeast"}},
        AudioCase{"noLibrary", 15, 0, 0, false, true, 0, "unknown", {"isOperatingSystemAtLeast"}},
        AudioCase{"noPreflight", 15, 0, 0, true, false, 0, "unknown",
                  {"isOperatingSystemAtLeast", "lookup"}}),
    testing::caseName);

TEST_F(SimulatedTest, AudioProbeLooksTheFunctionUpAnewEveryCall) {
    const Agent agent = start();
    world().preflightResult = 0;
    EXPECT_EQ(systemAudio(agent), "granted");
    world().preflightAvailable = false;
    EXPECT_EQ(systemAudio(agent), "unknown");
    world().preflightAvailable = true;
    world().preflightResult = 1;
    EXPECT_EQ(systemAudio(agent), "denied");
    EXPECT_EQ(callsNamed("lookup").size(), 3u);
}

} // namespace
} // namespace kestrum
