// A stop signal while an action holds a button or key: the action posts
// exactly the releases it still owes, in order, and only then does the
// process end by the signal. A stop is made to arrive during every call an
// action makes, one run each.
#include "core/modifiers.h"
#include "input/keyboard.h"
#include "input/mouse.h"

#include "support/posted_events.h"

#include <algorithm>
#include <functional>
#include <ostream>
#include <vector>

namespace kestrum {
namespace {

using platform::MouseButton;
using platform::MouseEventType;
using simulated::Call;
using simulated::EventKind;
using simulated::PostedEvent;

// Every field either kind of event carries, for comparing whole sequences.
struct Seen {
    EventKind kind;
    MouseEventType type;
    double x, y;
    std::uint16_t keyCode;
    bool down;
    std::uint64_t flags;
    std::int64_t at;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    if (seen.kind == EventKind::mouse) {
        out << "mouse " << static_cast<int>(seen.type) << " (" << seen.x << ", " << seen.y << ")";
    } else {
        out << "key " << seen.keyCode << (seen.down ? " down" : " up") << " flags 0x" << std::hex
            << seen.flags << std::dec;
    }
    return out << " at " << seen.at;
}

Seen seen(const PostedEvent& event) {
    return {event.kind, event.type,   event.position.x, event.position.y, event.keyCode,
            event.down, event.flags.value_or(0), event.at};
}

std::vector<Seen> seenAll(const std::vector<PostedEvent>& posted) {
    std::vector<Seen> all;
    for (const PostedEvent& event : posted) all.push_back(seen(event));
    return all;
}

// How many of the first `count` calls are named `op`.
std::size_t countOps(const std::vector<Call>& calls, std::size_t count, const std::string& op) {
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(count),
        [&](const Call& call) { return call.op == op; }));
}

class StopTest : public testing::PostingTest {
protected:
    using Action = std::function<void(const Agent&)>;

    // The action without a stop: its calls and what it posted.
    void runPlain(const Action& action) {
        action(start());
        plainCalls = world().calls;
        plain = seenAll(world().posted);
        ASSERT_EQ(world().endedBy, 0);
    }
    // The action again, with a stop arriving during call k.
    void runStopped(const Action& action, std::size_t k) {
        testing::resetPlatform();
        const Agent agent = start();
        world().stopDuringCall = k;
        action(agent);
    }
    // The process ended by SIGTERM, and nothing was posted after that.
    void expectEnded() {
        EXPECT_EQ(world().endedBy, 15);
        EXPECT_EQ(simulated::callsNamed("endBySignal"), std::vector<std::string>{"15"});
        EXPECT_EQ(world().stopHolds, 0);
    }
    // Where in the calls the process ended.
    std::size_t endAt() const {
        const std::vector<std::string> ops = simulated::callOps();
        return static_cast<std::size_t>(std::find(ops.begin(), ops.end(), "endBySignal") -
                                        ops.begin());
    }
    std::vector<Seen> plainBefore(std::size_t count) const {
        return {plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(count)};
    }

    std::vector<Call> plainCalls;
    std::vector<Seen> plain;
};

TEST_F(StopTest, ADragLetsGoOfTheButtonWhereThePointerLastWas) {
    const Action action = [](const Agent& agent) { drag(agent, {10, 20}, {130.5, -40}); };
    runPlain(action);
    ASSERT_EQ(plain.size(), 15u); // move, press, 12 steps, release
    const std::size_t pressCall = 4; // the move's create, post, release and pause come first
    ASSERT_EQ(plainCalls[pressCall].op, "createMouseEvent");
    for (std::size_t k = 0; k < plainCalls.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << "stop during call " << k << " " << plainCalls[k].op);
        runStopped(action, k);
        expectEnded();
        std::vector<Seen> expected;
        if (k < pressCall) {
            // Nothing is held yet: the process ends at once, in the middle of
            // the call; a post it cut short delivers nothing.
            expected = plainBefore(countOps(plainCalls, k, "post"));
        } else {
            // Everything whose making had begun goes out, then the release
            // at the last point, at once.
            const std::size_t made = countOps(plainCalls, k + 1, "createMouseEvent");
            expected = plainBefore(made);
            if (made < plain.size()) {
                Seen up = plain.back();
                up.x = expected.back().x;
                up.y = expected.back().y;
                up.at = plainCalls[k].at;
                expected.push_back(up);
            }
        }
        EXPECT_EQ(seenAll(world().posted), expected);
        // Ended inside the call, or once the release was out.
        EXPECT_EQ(endAt(), k < pressCall ? k + 1 : world().calls.size() - 1);
    }
}

TEST_F(StopTest, APressLetsGoOfItsModifiersInReverseWithShrinkingFlags) {
    const ModifierTable rows = modifierTable();
    std::uint64_t allFive = 0;
    for (const ModifierKey& row : rows) allFive |= row.mask;
    const Action action = [&](const Agent& agent) { press(agent, 0, allFive); };
    runPlain(action);
    ASSERT_EQ(plain.size(), 12u); // five modifiers down, the key down and up, five up
    for (std::size_t k = 0; k < plainCalls.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << "stop during call " << k << " " << plainCalls[k].op);
        runStopped(action, k);
        expectEnded();
        const std::size_t made = countOps(plainCalls, k + 1, "createKeyboardEvent");
        std::vector<Seen> expected = plain;
        if (made <= rows.size()) {
            // Only the modifiers already down, then their releases; the key
            // itself is never pressed.
            expected = plainBefore(made);
            std::uint64_t held = expected.back().flags;
            for (std::size_t i = made; i-- > 0;) {
                held &= ~rows[i].mask;
                expected.push_back({EventKind::keyboard, MouseEventType::mouseMoved, 0, 0,
                                    rows[i].keyCode, false, held, 0});
            }
        }
        EXPECT_EQ(seenAll(world().posted), expected);
        EXPECT_EQ(simulated::callOps().back(), "endBySignal");
    }
}

TEST_F(StopTest, TypingEndsAfterTheCharacterItWasOnAndCutsItsPauseShort) {
    const Action action = [](const Agent& agent) { typeText(agent, "aé\n"); };
    runPlain(action);
    ASSERT_EQ(plain.size(), 6u);
    for (std::size_t k = 0; k < plainCalls.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << "stop during call " << k << " " << plainCalls[k].op);
        runStopped(action, k);
        expectEnded();
        const std::size_t clusters = countOps(plainCalls, k, "sleep") + 1;
        EXPECT_EQ(seenAll(world().posted), plainBefore(2 * clusters));
        EXPECT_EQ(world().now, plainCalls[k].at); // no pause after the stop
        EXPECT_EQ(simulated::callOps().back(), "endBySignal");
    }
}

TEST_F(StopTest, AClickReleasesItsButtonButClicksNoMore) {
    const Action action = [](const Agent& agent) { click(agent, {5, 6}, "right", 3); };
    runPlain(action);
    ASSERT_EQ(plain.size(), 6u);
    const std::size_t downPost = 1; // create, post, set the click state...
    ASSERT_EQ(plainCalls[2].op, "post");
    runStopped(action, downPost + 1);
    expectEnded();
    EXPECT_EQ(seenAll(world().posted), plainBefore(2));
    // Between two clicks nothing is held: the process ends where it is.
    const auto pause = std::find_if(plainCalls.begin(), plainCalls.end(),
                                    [](const Call& call) { return call.op == "sleep"; });
    const auto pauseCall = static_cast<std::size_t>(pause - plainCalls.begin());
    runStopped(action, pauseCall);
    expectEnded();
    EXPECT_EQ(endAt(), pauseCall + 1);
    EXPECT_EQ(seenAll(world().posted), plainBefore(2));
}

TEST_F(StopTest, WithoutAStopNothingEndsAndNoSectionIsLeftOpen) {
    const Agent agent = start();
    drag(agent, {0, 0}, {1, 1});
    press(agent, 0, 0x40000);
    typeText(agent, "x");
    click(agent, {0, 0}, "left", 2);
    EXPECT_EQ(world().endedBy, 0);
    EXPECT_EQ(world().stopHolds, 0);
    EXPECT_TRUE(simulated::callsNamed("endBySignal").empty());
}

} // namespace
} // namespace kestrum
