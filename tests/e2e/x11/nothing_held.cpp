// After every end-to-end test the X server shows no key or button held: a
// test that leaves one behind fails, whatever it checked itself.
#include <gtest/gtest.h>

#include "e2e/x11/recorder.h"

#include <cstdlib>

namespace kestrum::e2e {
namespace {

class NothingHeld : public ::testing::Environment {
public:
    void TearDown() override {
        if (!std::getenv("DISPLAY")) return;
        EXPECT_EQ(heldKeycodes(), std::vector<int>{}) << "keys left held after the tests";
        EXPECT_EQ(heldButtons(), 0u) << "buttons left held after the tests";
    }
};

[[maybe_unused]] ::testing::Environment* const nothingHeld =
    ::testing::AddGlobalTestEnvironment(new NothingHeld);

} // namespace
} // namespace kestrum::e2e
