// GNOME asked for where there is no session bus: the agent says so in its
// report and replies, never on standard error, and never launches a bus of
// its own.
#include <gtest/gtest.h>

#include "support/child.h"

#include <nlohmann/json.hpp>

namespace {

using kestrum::testing::runChild;

const std::vector<std::string> noBus = {"KESTRUM_BACKEND=gnome", "DBUS_SESSION_BUS_ADDRESS=",
                                        "XDG_RUNTIME_DIR=/nonexistent", "WAYLAND_DISPLAY=",
                                        "DISPLAY=", "KESTRUM_DEBUG="};

TEST(GnomeWithoutABus, StatusReportsNeitherInputNorScreenAndSaysNothing) {
    const auto status = runChild(KESTRUM_BINARY, {"status"}, "", noBus);
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_EQ(status.err, "");
    const auto report = nlohmann::json::parse(status.out);
    EXPECT_EQ(report["accessibility"], false);
    EXPECT_EQ(report["screen"], false);
}

TEST(GnomeWithoutABus, EveryCommandButPingIsRefused) {
    const auto served = runChild(KESTRUM_BINARY, {"serve"},
                                 "{\"op\":\"ping\"}\n{\"op\":\"text\",\"s\":\"\\u00e9\"}\n"
                                 "{\"op\":\"move\",\"x\":1,\"y\":1}\n",
                                 noBus);
    EXPECT_EQ(served.exitCode, 0);
    EXPECT_EQ(served.err, "");
    EXPECT_EQ(served.out, "ready\nok\nerr accessibility\nerr accessibility\n");
}

} // namespace
