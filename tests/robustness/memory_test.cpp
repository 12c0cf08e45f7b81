// The agent under an address-space limit (prlimit), on a private display: a
// long text costs no more than three times its line, and a command that
// memory cannot hold is answered and the next one is read.
#include "robustness/private_display.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace kestrum::robustness {
namespace {

using namespace std::chrono_literals;

class AddressSpaceLimit : public PrivateDisplay {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "AddressSanitizer cannot run with its address space limited";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        GTEST_SKIP() << "AddressSanitizer cannot run with its address space limited";
#endif
#endif
        if (std::string(KESTRUM_PRLIMIT).empty()) GTEST_SKIP() << "no prlimit (util-linux)";
        PrivateDisplay::SetUp();
    }

    // What an agent on this display takes once it has said "ready".
    long idleBytes() {
        testing::Child child = serving();
        if (child.pid <= 0) return -1;
        const long bytes = virtualBytes(child.pid);
        testing::finish(child);
        return bytes;
    }

    // An agent whose address space may grow by `extra` beyond the idle one.
    testing::Child limitedTo(long extra) {
        const long idle = idleBytes();
        if (idle <= 0) {
            ADD_FAILURE() << "the idle agent's size is unknown";
            return {};
        }
        return serving({KESTRUM_PRLIMIT, "--as=" + std::to_string(idle + extra), "--"});
    }
};

// A line of a little under 16 MiB in all, so that the buffer that reads it
// grows to 16 MiB and no further.
constexpr std::size_t lineBytes = (16u << 20) - 4096;

// Characters of three bytes that no layout has: every one borrows a key.
std::string longText() {
    std::string line = R"({"op":"text","s":")";
    while (line.size() + 3 + 3 < lineBytes) line += "\xE4\xB8\xAD"; // U+4E2D
    return line + "\"}\n";
}

TEST_F(AddressSpaceLimit, ALongTextTypesWithinThreeTimesItsLine) {
    const std::string line = longText();
    testing::Child child = limitedTo(3 * static_cast<long>(line.size()));
    ASSERT_GT(child.pid, 0);
    testing::writeAll(child, line);
    ASSERT_TRUE(waitForBorrowedKeys()) << "typing never began";
    // Typing goes on, in memory: no reply, and the agent still there.
    EXPECT_EQ(testing::readLine(child, 500ms), "<timeout>");
    ::kill(child.pid, SIGTERM);
    const testing::Finished finished = endWithin(child, 10s);
    EXPECT_EQ(finished.signal, SIGTERM) << "exit code " << finished.exitCode;
    EXPECT_EQ(finished.err, "");
    EXPECT_TRUE(keymap() == keymapBefore) << "keys left bound";
}

// An unknown op is echoed in its reply, each control character written as
// six: the reply for this line needs far more memory than is left.
TEST_F(AddressSpaceLimit, ACommandMemoryCannotHoldIsAnsweredAndTheNextRead) {
    std::string line = R"({"op":")";
    while (line.size() + 6 + 3 < lineBytes) line += "\\u0001";
    line += "\"}\n";
    testing::Child child = limitedTo((16 << 20) + (8 << 20));
    ASSERT_GT(child.pid, 0);
    testing::writeAll(child, line + R"({"op":"ping"})" "\n" + borrowingText);
    EXPECT_EQ(testing::readLine(child, 60s), "err memory exhausted");
    EXPECT_EQ(testing::readLine(child), "ok");
    EXPECT_EQ(testing::readLine(child), "ok");
    const testing::Finished finished = testing::finish(child);
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(finished.err, "");
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_TRUE(keymap() == keymapBefore) << "keys left bound";
}

} // namespace
} // namespace kestrum::robustness
