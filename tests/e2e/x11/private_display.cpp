// Every end-to-end test drives an X server of its own, never the desktop of
// whoever runs the tests: the test process starts a private Xvfb before its
// first test and names it in DISPLAY, for itself, its recorder and the
// agents it starts (CTest runs each test in a process of its own, so each
// gets a fresh server). Afterwards the server shows no key or button held: a
// test that leaves one behind fails, whatever it checked itself. The server
// ends with the process, however that ends, and whatever else the tests
// started ends before it.
#include <gtest/gtest.h>

#include "e2e/reaper.h"
#include "e2e/x11/recorder.h"
#include "e2e/x11/xserver.h"

#include <cstdlib>
#include <string>

namespace kestrum::e2e {
namespace {

class PrivateDisplay : public ::testing::Environment {
public:
    void SetUp() override {
        adoptOrphans();
        server = startXServer();
        if (server.pid > 0) {
            setenv("DISPLAY", server.name().c_str(), 1);
            return;
        }
        // Without Xvfb the tests that need it are skipped, except in CI.
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") ADD_FAILURE() << "Xvfb did not start";
    }
    void TearDown() override {
        if (server.pid > 0) {
            EXPECT_EQ(heldKeycodes(), std::vector<int>{}) << "keys left held after the tests";
            EXPECT_EQ(heldButtons(), 0u) << "buttons left held after the tests";
        }
        stopXServer(server);
        unsetenv("DISPLAY");
        endDescendants();
    }

private:
    XServer server;
};

[[maybe_unused]] ::testing::Environment* const privateDisplay =
    ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

} // namespace
} // namespace kestrum::e2e
