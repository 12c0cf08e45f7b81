// Compositors that answer but cannot be driven through the virtual devices,
// as GNOME and KDE cannot: without a seat, or without the virtual keyboard
// and pointer. Driven through Wayland (on purpose: left to choose, the agent
// would also look for GNOME's remote desktop), the agent reports
// accessibility false, answers every line, and with KESTRUM_DEBUG=1 says
// once what is missing.
#include <gtest/gtest.h>

#include "e2e/wayland/bare_compositor.h"
#include "support/cases.h"
#include "support/child.h"

#include <string>

namespace kestrum::wayland_e2e {
namespace {

struct BareCase {
    const char* name;
    bool seat;
    std::string lacks; // what the agent says the compositor lacks
};

void PrintTo(const BareCase& c, std::ostream* out) { *out << c.name; }

class Unusable : public ::testing::TestWithParam<BareCase> {};

TEST_P(Unusable, TheAgentSaysOnceWhatTheCompositorLacksAndAnswersEveryLine) {
    BareCompositor compositor(GetParam().seat);
    ASSERT_FALSE(compositor.socket().empty()) << "the compositor did not start";
    const std::vector<std::string> environment{"WAYLAND_DISPLAY=" + compositor.socket(),
                                               "KESTRUM_BACKEND=wayland", "KESTRUM_DEBUG=1"};
    const std::string said =
        "kestrum: the compositor at " + compositor.socket() + " " + GetParam().lacks + "\n";

    const auto status = kestrum::testing::runChild(KESTRUM_BINARY, {"status"}, {}, environment);
    EXPECT_NE(status.out.find("\"accessibility\":false"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\"screen\":false"), std::string::npos) << status.out;
    EXPECT_EQ(status.err, said);
    EXPECT_EQ(status.exitCode, 0);

    const std::string move = R"({"op":"move","x":1,"y":2})" "\n";
    const auto served = kestrum::testing::runChild(
        KESTRUM_BINARY, {"serve"}, move + R"({"op":"ping"})" "\n" + move, environment);
    EXPECT_EQ(served.out, "ready\nerr accessibility\nok\nerr accessibility\n");
    EXPECT_EQ(served.err, said);
    EXPECT_EQ(served.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Compositors, Unusable,
    ::testing::Values(
        BareCase{"WithoutASeat", false, "offers no seat"},
        BareCase{"WithoutTheVirtualDevices", true,
                 "offers neither zwp_virtual_keyboard_manager_v1 nor "
                 "zwlr_virtual_pointer_manager_v1 (no virtual devices)"}),
    kestrum::testing::caseName);

} // namespace
} // namespace kestrum::wayland_e2e
