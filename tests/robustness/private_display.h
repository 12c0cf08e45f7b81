// What the robustness tests share: the agent run through pipes on a private
// Xvfb of the test's own, with the server's keymap read before and after,
// so that a test sees whatever the agent left bound. A failing test leaves
// neither the agent nor the server behind.
#pragma once

// GoogleTest first: the X headers define None.
#include <gtest/gtest.h>

#include "e2e/x11/recorder.h"
#include "e2e/x11/xserver.h"
#include "support/child.h"

#include <chrono>
#include <string>
#include <vector>

namespace kestrum::robustness {

class PrivateDisplay : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // `kestrum serve` on this display (run by the program given first, with
    // its arguments, as prlimit's), once it has said "ready"; a child that
    // did not start has no pid (-1), and must not be waited for.
    testing::Child serving(const std::vector<std::string>& before = {});
    std::vector<std::string> environment() const;

    e2e::Keymap keymap() const { return e2e::readKeymap(server.name().c_str()); }
    // Waits until the server's keymap is no longer the one it started with:
    // the agent has bound a character to a spare keycode. False when it
    // never was.
    bool waitForBorrowedKeys(std::chrono::seconds within = std::chrono::seconds(20)) const;
    // Waits for the child to end by itself for at most `within`; one that
    // does not is killed, and the ending says so with SIGKILL.
    testing::Finished endWithin(testing::Child& child, std::chrono::milliseconds within);
    // The child's virtual memory size, from /proc; -1 when unknown.
    static long virtualBytes(int pid);

    e2e::XServer server;
    e2e::Keymap keymapBefore;
    std::vector<int> children; // ended or killed in TearDown
};

// "中" and "é" are in no layout Xvfb starts with: typing them borrows keys.
inline const std::string borrowingText = R"({"op":"text","s":"\u4e2d\u00e9"})" "\n";

} // namespace kestrum::robustness
