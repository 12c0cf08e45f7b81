#include "support/simulated_agent.h"

#include <sstream>

namespace kestrum::testing {

Agent simulatedAgent(const std::vector<std::string>& arguments) {
    return startAgent(agentPlatform(), arguments);
}

std::vector<std::string> outputLines() {
    std::vector<std::string> lines;
    std::istringstream in(simulated::world().output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool refusedPostsAreReported() {
    const platform::EventServices& events = agentPlatform().events;
    resetPlatform();
    simulated::world().failingPosts = {0};
    platform::Event* event = events.createKeyboardEvent(nullptr, 0, true);
    const bool posted = events.post(platform::hidEventTap, event);
    events.release(event);
    resetPlatform();
    return !posted;
}

void SimulatedTest::SetUp() { resetPlatform(); }

// A handler the platform still holds would otherwise live on in the world
// until the process ends, and release the core's lock while the world and
// the lock's bookkeeping are being destroyed.
void SimulatedTest::TearDown() {
    simulated::joinThreads();
    simulated::releaseHandlers();
}

Agent SimulatedTest::start(const std::vector<std::string>& arguments) {
    Agent agent = simulatedAgent(arguments);
    std::lock_guard guard(simulated::worldMutex());
    simulated::world().calls.clear();
    return agent;
}

} // namespace kestrum::testing
