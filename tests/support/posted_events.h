// Checks of the events that input actions post on the simulated platform.
#pragma once

#include "support/simulated_agent.h"

#include <string>
#include <vector>

namespace kestrum::testing {

// Every event an action makes is given back by the time it returns.
class PostingTest : public SimulatedTest {
protected:
    void TearDown() override {
        EXPECT_EQ(world().liveEvents, 0);
        SimulatedTest::TearDown();
    }
};

// Compares the posted events one by one with the expected ones, and checks
// what every event shares: posted at the HID tap, made from the agent's
// source.
template <typename Expected, typename Compare>
void expectPosted(const std::vector<simulated::PostedEvent>& posted,
                  const std::vector<Expected>& expected, Compare compare) {
    ASSERT_EQ(posted.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(::testing::Message()
                     << "event " << i << ": " << ::testing::PrintToString(expected[i]));
        compare(posted[i], expected[i]);
        EXPECT_EQ(posted[i].tap, platform::hidEventTap);
        EXPECT_TRUE(posted[i].fromSource);
    }
}

} // namespace kestrum::testing
