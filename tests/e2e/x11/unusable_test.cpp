// X servers that cannot be driven, each a private Xvfb: one without the
// XTEST extension, and one that is stopped (SIGSTOP) while the agent starts
// and resumed later. With KESTRUM_DEBUG=1 the agent says why on standard
// error; a stopped server never keeps it from answering, and once the
// server answers again the same agent drives it.
#include <gtest/gtest.h>

#include "e2e/x11/recorder.h"
#include "e2e/x11/xserver.h"
#include "support/child.h"

#include <csignal>

#include <chrono>
#include <string>

namespace kestrum::e2e {
namespace {

using namespace std::chrono_literals;
using kestrum::testing::Child;

std::string send(Child& agent, const std::string& command) {
    kestrum::testing::writeAll(agent, command + "\n");
    return kestrum::testing::readLine(agent, 10s);
}

TEST(Unusable, WithoutXTestTheScreenIsReadableAndInputIsNotAndItSaysWhy) {
    XServer server = startXServer(-1, {"-extension", "XTEST"});
    ASSERT_GT(server.pid, 0) << "Xvfb did not start";
    const auto finished = kestrum::testing::runChild(
        KESTRUM_BINARY, {"status"}, {}, {"DISPLAY=" + server.name(), "KESTRUM_DEBUG=1"});
    EXPECT_NE(finished.out.find("\"accessibility\":false"), std::string::npos) << finished.out;
    EXPECT_NE(finished.out.find("\"screen\":true"), std::string::npos) << finished.out;
    EXPECT_EQ(finished.err, "kestrum: the X server at DISPLAY=" + server.name() +
                                " lacks the XTEST extension (no fake input)\n");
    EXPECT_EQ(finished.exitCode, 0);
}

TEST(Unusable, AStoppedServerIsGivenUpOnAndDrivenOnceItAnswers) {
    XServer server = startXServer();
    ASSERT_GT(server.pid, 0) << "Xvfb did not start";
    const std::string display = "DISPLAY=" + server.name();
    ASSERT_EQ(kill(server.pid, SIGSTOP), 0);

    Child statusChild =
        kestrum::testing::startChild(KESTRUM_BINARY, {"status"}, {display, "KESTRUM_DEBUG=1"});
    const std::string report = kestrum::testing::readLine(statusChild, 10s);
    EXPECT_NE(report.find("\"accessibility\":false"), std::string::npos) << report;
    EXPECT_NE(report.find("\"screen\":false"), std::string::npos) << report;
    const auto reported = kestrum::testing::finish(statusChild);
    EXPECT_EQ(reported.err, "kestrum: the X server at " + display +
                                " has not answered in 2 s (stopped or hung?)\n");

    Child agent = kestrum::testing::startChild(KESTRUM_BINARY, {"serve"}, {display});
    EXPECT_EQ(kestrum::testing::readLine(agent, 10s), "ready");
    EXPECT_EQ(send(agent, R"({"op":"move","x":30,"y":40})"), "err accessibility");
    EXPECT_EQ(send(agent, R"({"op":"ping"})"), "ok");

    ASSERT_EQ(kill(server.pid, SIGCONT), 0);
    // The server answers the agent's first word once it runs again.
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((reply = send(agent, R"({"op":"move","x":30,"y":40})")) != "ok" &&
           std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_EQ(reply, "ok");
    EXPECT_EQ(pointerPosition(server.name().c_str()), std::make_pair(30, 40));
    const auto finished = kestrum::testing::finish(agent);
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.err, "");
}

} // namespace
} // namespace kestrum::e2e
