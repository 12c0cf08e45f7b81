// The X11 backend driven through the platform seam against a real X server,
// checked by the tests' own X client.
#include <gtest/gtest.h>

#include "e2e/recorder.h"
#include "platform/platform.h"

#include <X11/keysym.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace kestrum::e2e {
namespace {

using platform::MouseButton;
using platform::MouseEventType;

const platform::Platform& x11() { return platform::nativePlatform(); }

class Backend : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: no X server to test against";
        ASSERT_TRUE(x11().permissions.isProcessTrusted());
        source = x11().events.createSource(platform::hidSystemState);
        ASSERT_NE(source, nullptr);
        keymapBefore = readKeymap();
        ASSERT_TRUE(startRecording(recorder));
    }
    void TearDown() override {
        if (!recorder.display) return;
        stopRecording(recorder);
        EXPECT_EQ(heldKeycodes(), std::vector<int>{}) << "keys left held";
        EXPECT_EQ(heldButtons(), 0u) << "buttons left held";
        EXPECT_TRUE(readKeymap() == keymapBefore) << "keymap changed";
    }
    std::vector<Input> stop() { return stopRecording(recorder); }

    void mouse(MouseEventType type, double x, double y, MouseButton button = MouseButton::left) {
        post(x11().events.createMouseEvent(source, type, {x, y}, button));
    }
    void key(std::uint16_t code, bool down) {
        post(x11().events.createKeyboardEvent(source, code, down));
    }
    void post(platform::Event* event) {
        ASSERT_NE(event, nullptr);
        x11().events.post(platform::hidEventTap, event);
        x11().events.release(event);
    }

    platform::EventSource* source = nullptr;
    Keymap keymapBefore;
    Recorder recorder;
};

std::vector<Input> only(const std::vector<Input>& inputs, Kind kind) {
    std::vector<Input> kept;
    for (const Input& input : inputs) {
        if (input.kind == kind) kept.push_back(input);
    }
    return kept;
}

TEST_F(Backend, MoveRoundsThePointToWhereThePointerGoes) {
    mouse(MouseEventType::mouseMoved, 123.4, 56.6);
    EXPECT_EQ(pointerPosition(), std::make_pair(123, 57)); // in the server when post returned
    mouse(MouseEventType::mouseMoved, 300.5, 200.5);
    const auto motions = only(stop(), Kind::motion);
    ASSERT_FALSE(motions.empty());
    EXPECT_EQ(motions.back().x, 301);
    EXPECT_EQ(motions.back().y, 201);
}

TEST_F(Backend, CoordinatesOutsideTheScreenOrNotFiniteNeverFail) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    mouse(MouseEventType::mouseMoved, 50, 60);
    mouse(MouseEventType::mouseMoved, inf, -1e300);
    const auto [x, y] = pointerPosition();
    EXPECT_GT(x, 50); // the right edge of the screen
    EXPECT_EQ(y, 0);
    mouse(MouseEventType::mouseMoved, 50, 60);
    // NaN names no place: the button still goes down and up where the pointer is.
    mouse(MouseEventType::leftMouseDown, std::nan(""), 10);
    mouse(MouseEventType::leftMouseUp, std::nan(""), 10);
    EXPECT_EQ(pointerPosition(), std::make_pair(50, 60));
    const auto downs = only(stop(), Kind::buttonDown);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].x, 50);
}

TEST_F(Backend, EachButtonPressesItsXButtonAtTheEventsPoint) {
    const struct {
        MouseEventType down, up;
        MouseButton button;
        int number;
    } cases[] = {
        {MouseEventType::leftMouseDown, MouseEventType::leftMouseUp, MouseButton::left, 1},
        {MouseEventType::otherMouseDown, MouseEventType::otherMouseUp, MouseButton::center, 2},
        {MouseEventType::rightMouseDown, MouseEventType::rightMouseUp, MouseButton::right, 3},
    };
    for (const auto& c : cases) {
        mouse(c.down, 40.0 * c.number, 30, c.button);
        mouse(c.up, 40.0 * c.number, 30, c.button);
    }
    const auto inputs = stop();
    std::vector<std::pair<Kind, int>> buttons;
    for (const Input& input : inputs) {
        if (input.kind == Kind::buttonDown || input.kind == Kind::buttonUp) {
            buttons.emplace_back(input.kind, input.detail);
            EXPECT_EQ(input.x, 40 * input.detail);
            EXPECT_EQ(input.y, 30);
        }
    }
    const std::vector<std::pair<Kind, int>> expected = {
        {Kind::buttonDown, 1}, {Kind::buttonUp, 1}, {Kind::buttonDown, 2},
        {Kind::buttonUp, 2},   {Kind::buttonDown, 3}, {Kind::buttonUp, 3}};
    EXPECT_EQ(buttons, expected) << describe(inputs);
}

TEST_F(Backend, ScrollClicksOneWheelButtonPerLine) {
    const struct {
        std::int32_t dy, dx;
        int button, clicks;
    } cases[] = {{3, 0, 4, 3}, {-2, 0, 5, 2}, {0, 2, 6, 2}, {0, -1, 7, 1}};
    std::vector<int> expected;
    for (const auto& c : cases) {
        post(x11().events.createScrollWheelEvent(source, platform::scrollUnitLine, 2, c.dy, c.dx, 0));
        expected.insert(expected.end(), static_cast<std::size_t>(c.clicks), c.button);
    }
    // Both wheels in one event: vertical first.
    post(x11().events.createScrollWheelEvent(source, platform::scrollUnitLine, 2, -1, 1, 0));
    expected.push_back(5);
    expected.push_back(6);
    std::vector<int> clicked;
    for (const Input& input : only(stop(), Kind::buttonDown)) clicked.push_back(input.detail);
    EXPECT_EQ(clicked, expected);
}

TEST_F(Backend, ModifierKeysSetTheStateOfTheKeyBetweenThem) {
    const struct {
        std::uint16_t modifier;
        unsigned mask;
        KeySym keysym;
    } cases[] = {{56, ShiftMask, XK_A}, {59, ControlMask, XK_a}, {58, Mod1Mask, XK_a},
                 {55, Mod4Mask, XK_a}};
    for (const auto& c : cases) {
        key(c.modifier, true);
        key(0, true);
        key(0, false);
        key(c.modifier, false);
    }
    const auto inputs = stop();
    std::vector<Input> letters;
    for (const Input& input : only(inputs, Kind::keyDown)) {
        if (input.keysym == XK_a || input.keysym == XK_A) letters.push_back(input);
    }
    ASSERT_EQ(letters.size(), std::size(cases)) << describe(inputs);
    for (std::size_t i = 0; i < letters.size(); ++i) {
        EXPECT_EQ(letters[i].modifiers & 0xFF, cases[i].mask) << i;
        EXPECT_EQ(letters[i].keysym, cases[i].keysym) << i;
    }
}

TEST_F(Backend, KeyCodesWithoutAnXKeyCannotBeCreated) {
    EXPECT_EQ(x11().events.createKeyboardEvent(source, 63, true), nullptr); // Function
    EXPECT_EQ(x11().events.createKeyboardEvent(source, 10, true), nullptr); // ISO section
    EXPECT_TRUE(only(stop(), Kind::keyDown).empty());
}

TEST_F(Backend, AKeyUpWithoutItsDownTypesNothing) {
    const std::u16string cluster = u"x";
    platform::Event* up = x11().events.createKeyboardEvent(source, 0, false);
    x11().events.setUnicodeString(up, cluster.data(), cluster.size());
    post(up);
    EXPECT_TRUE(only(stop(), Kind::keyDown).empty());
}

} // namespace
} // namespace kestrum::e2e
