// The built executable's status under the display and without one.
#include <gtest/gtest.h>

#include "support/child.h"

#include <cstdlib>

namespace kestrum::e2e {
namespace {

using kestrum::testing::runChild;

// Skipped when DISPLAY is unset, as it is when the test setup's Xvfb did not come up.
TEST(Status, ADisplayWithXTestGrantsInputAndScreenAndNoAutomationExists) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "Xvfb did not start";
    const auto finished = runChild(KESTRUM_BINARY, {"status"});
    EXPECT_EQ(finished.exitCode, 0);
    // Each field is matched as an exact substring of standard output, so the order of fields does
    // not matter but the spacing does: `"accessibility": true` would fail.
    EXPECT_NE(finished.out.find("\"accessibility\":true"), std::string::npos) << finished.out;
    EXPECT_NE(finished.out.find("\"screen\":true"), std::string::npos) << finished.out;
    // Audio is reported as a string rather than true or false.
    EXPECT_NE(finished.out.find("\"audio\":\"unsupported\""), std::string::npos) << finished.out;
    EXPECT_EQ(finished.err, "");
}

TEST(Status, WithoutADisplayNothingIsGrantedAndNothingEndsTheProcess) {
    // The child gets empty standard input, and DISPLAY is set to nothing in its environment, so it
    // has no display to reach.
    const auto finished = runChild(KESTRUM_BINARY, {"status"}, {}, {"DISPLAY="});
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_NE(finished.out.find("\"accessibility\":false"), std::string::npos) << finished.out;
    EXPECT_NE(finished.out.find("\"screen\":false"), std::string::npos) << finished.out;
    EXPECT_EQ(finished.err, "");
}

} // namespace
} // namespace kestrum::e2e
