// Unit tests run the real core on the simulated platform: the simulated
// backend itself, or the macOS backend over a fake of Apple's frameworks that
// answers from the same simulated world.
#pragma once

#include "core/agent.h"
#include "platform/simulated/simulated.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrum::testing {

// The platform the agent runs on, and the reset of everything it keeps: each
// unit-test executable links the definitions of one backend.
const platform::Platform& agentPlatform();
void resetPlatform();

// Whether the platform says so when the desktop refuses a posted event. A
// Mac's window server says nothing: the event is simply lost. Asked on a
// fresh world, which it leaves fresh: call it before setting the world up.
bool refusedPostsAreReported();

// Starts an agent on the simulated platform as it stands now.
Agent simulatedAgent(const std::vector<std::string>& arguments = {});

// The lines written to standard output so far, without their line feeds.
std::vector<std::string> outputLines();

// A fresh simulated world for every test; the log of start-up calls is
// dropped so that a test sees only what it caused.
class SimulatedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    simulated::World& world() { return simulated::world(); }
    // Starts the agent and forgets what start-up recorded.
    Agent start(const std::vector<std::string>& arguments = {});
};

} // namespace kestrum::testing
