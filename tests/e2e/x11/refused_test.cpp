// A server that refuses the agent (it asks for a cookie the agent does not
// have): the connection library would tell standard error why at every
// attempt, and a parent that never reads standard error would block the
// agent once the pipe is full. Nothing may reach it.
#include <gtest/gtest.h>

#include "e2e/x11/xserver.h"
#include "support/child.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kestrum::e2e {
namespace {

// An authority file with one cookie for every display, so that the server
// admits only clients that present it.
std::string writeCookieFile() {
    char path[] = "/tmp/kestrum-cookie-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    const auto field = [](const std::string& bytes) {
        return std::string{char(bytes.size() >> 8), char(bytes.size() & 0xFF)} + bytes;
    };
    const std::string entry = std::string("\xFF\xFF", 2) + field("") + field("") +
                              field("MIT-MAGIC-COOKIE-1") + field("0123456789abcdef");
    std::ofstream(path, std::ios::binary) << entry;
    return path;
}

TEST(Refused, NothingReachesStandardErrorAndEveryLineIsAnswered) {
    const std::string cookies = writeCookieFile();
    ASSERT_FALSE(cookies.empty());
    XServer server = startXServer(-1, {"-auth", cookies});
    ASSERT_GT(server.pid, 0) << "Xvfb did not start";
    // More lines than a pipe holds of error messages, each of them a
    // command that asks for the display.
    std::string input;
    constexpr int lines = 1200;
    for (int i = 0; i < lines; ++i) input += R"({"op":"move","x":1,"y":2})" "\n";
    input += R"({"op":"ping"})" "\n";
    const auto finished = kestrum::testing::runChild(
        KESTRUM_BINARY, {"serve"}, input,
        {"DISPLAY=" + server.name(), "XAUTHORITY=/nonexistent/kestrum-test"});
    stopXServer(server);
    std::remove(cookies.c_str());
    EXPECT_EQ(finished.err, "");
    EXPECT_EQ(finished.exitCode, 0);
    std::string expected = "ready\n";
    for (int i = 0; i < lines; ++i) expected += "err accessibility\n";
    expected += "ok\n";
    EXPECT_EQ(finished.out, expected);
}

TEST(Refused, AskedWhyTheAgentGivesTheServersReasonOnce) {
    const std::string cookies = writeCookieFile();
    ASSERT_FALSE(cookies.empty());
    XServer server = startXServer(-1, {"-auth", cookies});
    ASSERT_GT(server.pid, 0) << "Xvfb did not start";
    const std::string move = R"({"op":"move","x":1,"y":2})" "\n";
    const std::string input = move + move;
    const auto finished = kestrum::testing::runChild(
        KESTRUM_BINARY, {"serve"}, input,
        {"DISPLAY=" + server.name(), "XAUTHORITY=/nonexistent/kestrum-test", "KESTRUM_DEBUG=1"});
    std::remove(cookies.c_str());
    EXPECT_EQ(finished.out, "ready\nerr accessibility\nerr accessibility\n");
    // The reason is the server's own, as the connection library gives it.
    const std::string said =
        "kestrum: the X server at DISPLAY=" + server.name() + " refused the connection: ";
    EXPECT_EQ(finished.err.rfind(said, 0), 0u) << finished.err;
    EXPECT_NE(finished.err.find("uthoriz"), std::string::npos) << finished.err;
    EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
    EXPECT_EQ(finished.exitCode, 0);
}

} // namespace
} // namespace kestrum::e2e
