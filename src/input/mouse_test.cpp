#include "input/mouse.h"

#include "support/cases.h"
#include "support/posted_events.h"

#include <cmath>
#include <optional>
#include <ostream>
#include <vector>

namespace kestrum {
namespace {

using platform::MouseButton;
using platform::MouseEventType;
using platform::Point;
using simulated::EventKind;
using simulated::PostedEvent;

using Sleeps = std::vector<std::string>;

// What the window server sees of one mouse event.
struct Seen {
    MouseEventType type;
    Point point;
    MouseButton button;
    std::optional<std::int64_t> clickState;
    std::int64_t at;
};

void PrintTo(const Seen& seen, std::ostream* out) {
    *out << "type " << static_cast<int>(seen.type) << " at (" << seen.point.x << ", "
         << seen.point.y << ") button " << static_cast<int>(seen.button) << " time " << seen.at;
}

void expectMouseEvents(const std::vector<PostedEvent>& posted, const std::vector<Seen>& expected) {
    testing::expectPosted(posted, expected, [](const PostedEvent& event, const Seen& seen) {
        EXPECT_EQ(event.kind, EventKind::mouse);
        EXPECT_EQ(event.type, seen.type);
        EXPECT_EQ(event.position.x, seen.point.x);
        EXPECT_EQ(event.position.y, seen.point.y);
        EXPECT_EQ(event.button, seen.button);
        EXPECT_EQ(event.clickState, seen.clickState);
        EXPECT_EQ(event.at, seen.at);
    });
}

using MouseTest = testing::PostingTest;

TEST_F(MouseTest, PointerMoveIsOneMovedEventOfTheLeftButtonWithoutClickState) {
    const Agent agent = start();
    movePointer(agent, {-12.5, 3000.25});
    expectMouseEvents(world().posted,
                      {{MouseEventType::mouseMoved, {-12.5, 3000.25}, MouseButton::left, {}, 0}});
    EXPECT_EQ(simulated::callsNamed("setIntegerField"), Sleeps{});
}

TEST_F(MouseTest, ClickStateIsSetOnlyForAPositiveCount) {
    const Agent agent = start();
    for (const std::int64_t clicks : {-1, 0, 1, 7})
        mouse(agent, MouseEventType::leftMouseDown, {1, 2}, MouseButton::left, clicks);
    EXPECT_EQ(simulated::callsNamed("setIntegerField"), (Sleeps{"1 1", "1 7"}));
    ASSERT_EQ(world().posted.size(), 4u);
    EXPECT_EQ(world().posted[0].clickState, std::nullopt);
    EXPECT_EQ(world().posted[1].clickState, std::nullopt);
    EXPECT_EQ(world().posted[2].clickState, 1);
    EXPECT_EQ(world().posted[3].clickState, 7);
}

TEST_F(MouseTest, EventsAreMadeFromTheAbsentSourceWhenStartUpHadNone) {
    world().sourceAvailable = false;
    const Agent agent = start();
    click(agent, {5, 5}, "left", 1);
    scroll(agent, 1, 1, 1);
    ASSERT_EQ(world().posted.size(), 3u);
    for (const PostedEvent& event : world().posted) EXPECT_FALSE(event.fromSource);
}

// The events and button a click is made of.
struct ButtonEvents {
    MouseEventType down;
    MouseEventType up;
    MouseButton button;
};

constexpr ButtonEvents leftButton{MouseEventType::leftMouseDown, MouseEventType::leftMouseUp,
                                  MouseButton::left};
constexpr ButtonEvents rightButton{MouseEventType::rightMouseDown, MouseEventType::rightMouseUp,
                                   MouseButton::right};
constexpr ButtonEvents middleButton{MouseEventType::otherMouseDown, MouseEventType::otherMouseUp,
                                    MouseButton::center};

struct ClickCase {
    const char* name;
    std::string button;
    std::int64_t count;
    ButtonEvents expected;
};

void PrintTo(const ClickCase& c, std::ostream* out) {
    *out << c.name << ": \"" << c.button << "\" " << c.count << " times";
}

class ClickTest : public MouseTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ClickTest, PostsDownAndUpPerClickWithItsClickStateAndPausesOnlyBetweenClicks) {
    const ClickCase& c = GetParam();
    const Agent agent = start();
    const Point p{640.5, 400.25};
    click(agent, p, c.button, c.count);
    std::vector<Seen> expected;
    for (std::int64_t i = 1; i <= c.count; ++i) {
        const std::int64_t at = (i - 1) * 60000;
        expected.push_back({c.expected.down, p, c.expected.button, i, at});
        expected.push_back({c.expected.up, p, c.expected.button, i, at});
    }
    expectMouseEvents(world().posted, expected);
    EXPECT_EQ(simulated::callsNamed("sleep"), Sleeps(c.count - 1, "60000"));
    EXPECT_EQ(world().now, (c.count - 1) * 60000);
}

INSTANTIATE_TEST_SUITE_P(Buttons, ClickTest,
                         ::testing::Values(ClickCase{"left", "left", 1, leftButton},
                                           ClickCase{"right", "right", 3, rightButton},
                                           ClickCase{"middle", "middle", 2, middleButton},
                                           // Names are exact: another spelling, or none, is
                                           // the left button.
                                           ClickCase{"capitalInitial", "Right", 1, leftButton},
                                           ClickCase{"capitals", "MIDDLE", 2, leftButton},
                                           ClickCase{"empty", "", 1, leftButton},
                                           ClickCase{"trailingSpace", "right ", 3, leftButton}),
                         testing::caseName);

// The dragged point i as the drag must compute it: the product rounded on
// its own, then the start added (volatile keeps the two apart here whatever
// the compiler flags).
Point interpolated(Point from, Point to, int i) {
    const double t = static_cast<double>(i) / 12.0;
    volatile double productX = (to.x - from.x) * t;
    volatile double productY = (to.y - from.y) * t;
    return {productX + from.x, productY + from.y};
}

struct DragCase {
    const char* name;
    Point from;
    Point to;
};

void PrintTo(const DragCase& c, std::ostream* out) {
    *out << c.name << ": (" << c.from.x << ", " << c.from.y << ") -> (" << c.to.x << ", "
         << c.to.y << ")";
}

class DragTest : public MouseTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DragTest, MovesPressesDragsTwelveStepsAndReleasesWithItsPauses) {
    const DragCase& c = GetParam();
    const Agent agent = start();
    drag(agent, c.from, c.to);
    std::vector<Seen> expected{
        {MouseEventType::mouseMoved, c.from, MouseButton::left, {}, 0},
        {MouseEventType::leftMouseDown, c.from, MouseButton::left, 1, 40000},
    };
    for (int i = 1; i <= 12; ++i)
        expected.push_back({MouseEventType::leftMouseDragged, interpolated(c.from, c.to, i),
                            MouseButton::left, {}, 100000 + (i - 1) * 15000});
    expected.push_back({MouseEventType::leftMouseUp, c.to, MouseButton::left, 1, 340000});
    expectMouseEvents(world().posted, expected);
    Sleeps sleeps{"40000", "60000"};
    sleeps.insert(sleeps.end(), 12, "15000");
    sleeps.push_back("60000");
    EXPECT_EQ(simulated::callsNamed("sleep"), sleeps);
    EXPECT_EQ(world().now, 340000);
}

INSTANTIATE_TEST_SUITE_P(Paths, DragTest,
                         ::testing::Values(DragCase{"downRight", {100, 100}, {220, 160}},
                                           DragCase{"inPlace", {50.5, 70.25}, {50.5, 70.25}},
                                           DragCase{"upLeftPastZero", {300, 200}, {-20, -41}},
                                           DragCase{"withinOnePoint", {0.2, 0.2}, {0.9, 1.3}},
                                           DragCase{"extremes", {1e300, -1e-300},
                                                    {-1e300, 1e-300}}),
                         testing::caseName);

TEST_F(MouseTest, DragStepsAreEvenlySpacedOnWholeCoordinates) {
    const Agent agent = start();
    drag(agent, {100, 100}, {220, 160});
    ASSERT_EQ(world().posted.size(), 15u);
    for (int i = 1; i <= 12; ++i) {
        EXPECT_EQ(world().posted[1 + i].position.x, 100 + 10 * i);
        EXPECT_EQ(world().posted[1 + i].position.y, 100 + 5 * i);
    }
}

TEST_F(MouseTest, DragAddsTheStartAfterRoundingTheProductNeverFusingThem) {
    const Point from{0.2, 0.2};
    const Point to{0.9, 1.3};
    const Agent agent = start();
    drag(agent, from, to);
    ASSERT_EQ(world().posted.size(), 15u);
    int stepsWhereFusingDiffers = 0;
    for (int i = 1; i <= 12; ++i) {
        const double t = static_cast<double>(i) / 12.0;
        const Point fused{std::fma(to.x - from.x, t, from.x), std::fma(to.y - from.y, t, from.y)};
        const Point seen = world().posted[1 + i].position;
        if (seen.x != fused.x || seen.y != fused.y) ++stepsWhereFusingDiffers;
        EXPECT_EQ(seen.x, interpolated(from, to, i).x);
        EXPECT_EQ(seen.y, interpolated(from, to, i).y);
    }
    // This path tells the two forms apart, so the check above means something.
    EXPECT_GT(stepsWhereFusingDiffers, 0);
    // The last step is the start plus the difference, not the end itself.
    EXPECT_NE(world().posted[13].position.x, to.x);
    EXPECT_EQ(world().posted[14].position.x, to.x);
}

struct ScrollCase {
    const char* name;
    std::int32_t dx;
    std::int32_t dy;
    std::int64_t count;
};

void PrintTo(const ScrollCase& c, std::ostream* out) {
    *out << c.name << ": dx " << c.dx << " dy " << c.dy << " count " << c.count;
}

class ScrollTest : public MouseTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(ScrollTest, PostsCountLineWheelEventsVerticalFirstTwelveMillisecondsApart) {
    const ScrollCase& c = GetParam();
    const Agent agent = start();
    scroll(agent, c.dx, c.dy, c.count);
    ASSERT_EQ(world().posted.size(), static_cast<std::size_t>(c.count));
    for (std::size_t i = 0; i < world().posted.size(); ++i) {
        const PostedEvent& event = world().posted[i];
        EXPECT_EQ(event.kind, EventKind::scroll);
        EXPECT_EQ(event.unit, platform::scrollUnitLine);
        EXPECT_EQ(event.wheelCount, 2u);
        EXPECT_EQ(event.wheel1, c.dy);
        EXPECT_EQ(event.wheel2, c.dx);
        EXPECT_EQ(event.wheel3, 0);
        EXPECT_EQ(event.tap, platform::hidEventTap);
        EXPECT_EQ(event.at, static_cast<std::int64_t>(i) * 12000);
    }
    EXPECT_EQ(simulated::callsNamed("sleep"), Sleeps(c.count > 0 ? c.count - 1 : 0, "12000"));
}

INSTANTIATE_TEST_SUITE_P(Wheels, ScrollTest,
                         ::testing::Values(ScrollCase{"rightAndDown", 5, -3, 3},
                                           ScrollCase{"still", 0, 0, 1},
                                           ScrollCase{"boundsAndMostLines", -100, 100, 50},
                                           ScrollCase{"noLines", 7, 7, 0}),
                         testing::caseName);

TEST_F(MouseTest, ScrollOfNoEventsAsksForNothing) {
    const Agent agent = start();
    scroll(agent, 5, -3, 0);
    EXPECT_EQ(simulated::callOps(), Sleeps{});
}

// When no event can be made, every action still takes its full time.
struct SilentCase {
    const char* name;
    void (*act)(const Agent&);
    std::int64_t micros;
};

void PrintTo(const SilentCase& c, std::ostream* out) { *out << c.name; }

class SilentTest : public MouseTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentTest, KeepsEveryPauseWhenNoEventCanBeMade) {
    world().failEveryCreation = true;
    const Agent agent = start();
    GetParam().act(agent);
    EXPECT_TRUE(world().posted.empty());
    EXPECT_EQ(world().now, GetParam().micros);
    // Nothing is filled in or posted for an event that does not exist.
    EXPECT_EQ(simulated::callsNamed("setIntegerField"), Sleeps{});
    EXPECT_EQ(simulated::callsNamed("post"), Sleeps{});
    EXPECT_EQ(simulated::callsNamed("release"), Sleeps{});
}

INSTANTIATE_TEST_SUITE_P(
    Actions, SilentTest,
    ::testing::Values(
        SilentCase{"tripleClick", [](const Agent& a) { click(a, {1, 1}, "right", 3); }, 120000},
        SilentCase{"drag", [](const Agent& a) { drag(a, {1, 1}, {9, 9}); }, 340000},
        SilentCase{"scroll", [](const Agent& a) { scroll(a, 0, 1, 50); }, 588000}),
    testing::caseName);

TEST_F(MouseTest, AClickWhoseDownFailsStillPostsItsUpOnTime) {
    world().failingCreations = {0, 3};
    const Agent agent = start();
    click(agent, {8, 9}, "left", 2);
    expectMouseEvents(world().posted,
                      {{MouseEventType::leftMouseUp, {8, 9}, MouseButton::left, 1, 0},
                       {MouseEventType::leftMouseDown, {8, 9}, MouseButton::left, 2, 60000}});
}

TEST_F(MouseTest, ADragWhosePressAndStepFailKeepsTheTimingOfTheRest) {
    world().failingCreations = {1, 4};
    const Agent agent = start();
    drag(agent, {0, 0}, {12, 24});
    ASSERT_EQ(world().posted.size(), 13u);
    EXPECT_EQ(world().posted[0].type, MouseEventType::mouseMoved);
    // Step 3 is missing; step 2 and step 4 keep their times.
    EXPECT_EQ(world().posted[2].position.y, interpolated({0, 0}, {12, 24}, 2).y);
    EXPECT_EQ(world().posted[2].at, 115000);
    EXPECT_EQ(world().posted[3].position.y, interpolated({0, 0}, {12, 24}, 4).y);
    EXPECT_EQ(world().posted[3].at, 145000);
    EXPECT_EQ(world().posted[12].type, MouseEventType::leftMouseUp);
    EXPECT_EQ(world().posted[12].at, 340000);
}

TEST_F(MouseTest, AFailedWheelEventLeavesTheOthersOnTheirBeat) {
    world().failingCreations = {1};
    const Agent agent = start();
    scroll(agent, 2, -1, 3);
    ASSERT_EQ(world().posted.size(), 2u);
    EXPECT_EQ(world().posted[0].at, 0);
    EXPECT_EQ(world().posted[1].at, 24000);
}

} // namespace
} // namespace kestrum
