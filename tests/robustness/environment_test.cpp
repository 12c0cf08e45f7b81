// Variables that the X libraries read as they connect: XKB_DISABLE turns
// XKB off (no input can then be posted), and with XKB_DEBUG Xlib says so on
// standard error, which is not its to write on.
#include "robustness/private_display.h"

namespace kestrum::robustness {
namespace {

class XlibVariables : public PrivateDisplay {};

TEST_F(XlibVariables, XkbTurnedOffGrantsNoInputAndXlibSaysNothing) {
    std::vector<std::string> variables = environment();
    variables.insert(variables.end(), {"XKB_DISABLE=1", "XKB_DEBUG=1"});
    const testing::Finished status = testing::runChild(KESTRUM_BINARY, {"status"}, {}, variables);
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_NE(status.out.find("\"accessibility\":false"), std::string::npos) << status.out;
    EXPECT_EQ(status.err, "");
    const testing::Finished serve =
        testing::runChild(KESTRUM_BINARY, {"serve"}, borrowingText, variables);
    EXPECT_EQ(serve.out, "ready\nerr accessibility\n");
    EXPECT_EQ(serve.err, "");
}

} // namespace
} // namespace kestrum::robustness
