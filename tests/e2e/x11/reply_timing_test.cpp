// A reply leaves `kestrum serve` the moment its command is done, even while
// further commands wait in the pipe: nothing is held back to go out with the
// replies after it.
#include <gtest/gtest.h>

#include "support/child.h"

#include <chrono>
#include <cstdlib>

namespace kestrum::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(ReplyTiming, APingsReplyArrivesWhileTheDragWrittenWithItStillRuns) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "Xvfb did not start";
    testing::Child agent = testing::startChild(KESTRUM_BINARY, {"serve"});
    ASSERT_EQ(testing::readLine(agent), "ready");
    // One write, so the agent may well read both lines at once. The drag
    // pauses 340 ms in all between its events.
    testing::writeAll(agent, "{\"op\":\"ping\"}\n"
                             "{\"op\":\"drag\",\"x1\":100,\"y1\":100,\"x2\":340,\"y2\":220}\n");
    ASSERT_EQ(testing::readLine(agent), "ok");
    const auto pinged = Clock::now();
    ASSERT_EQ(testing::readLine(agent), "ok");
    const auto dragged = Clock::now();
    // Half the drag's pauses: a ping reply held back arrives with the drag's.
    EXPECT_GE(dragged - pinged, 170ms);
    const testing::Finished finished = testing::finish(agent);
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.err, "");
}

} // namespace
} // namespace kestrum::e2e
