// The X11 backend driven through the platform seam against a real X server,
// checked by the tests' own X client: what the executable's commands cannot
// produce (a NaN coordinate, a lone key-up with characters, an event that
// cannot be created). The commands themselves are tested in serve_test.cpp.
#include <gtest/gtest.h>

#include "e2e/x11/recorder.h"
#include "platform/platform.h"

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
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "Xvfb did not start";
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
    void post(platform::Event* event) {
        ASSERT_NE(event, nullptr);
        x11().events.post(platform::hidEventTap, event);
        x11().events.release(event);
    }

    platform::EventSource* source = nullptr;
    Keymap keymapBefore;
    Recorder recorder;
};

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
    const auto downs = only(stop(), {Kind::buttonDown});
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].x, 50);
}

TEST_F(Backend, KeyCodesWithoutAnXKeyPressNothing) {
    for (const std::uint16_t code : {63, 52}) { // Function; unused
        post(x11().events.createKeyboardEvent(source, code, true));
        post(x11().events.createKeyboardEvent(source, code, false));
    }
    EXPECT_TRUE(only(stop(), {Kind::keyDown, Kind::keyUp}).empty());
}

TEST_F(Backend, AKeyUpWithoutItsDownTypesNothing) {
    const std::u16string cluster = u"x";
    platform::Event* up = x11().events.createKeyboardEvent(source, 0, false);
    x11().events.setUnicodeString(up, cluster.data(), cluster.size());
    post(up);
    EXPECT_TRUE(only(stop(), {Kind::keyDown}).empty());
}

} // namespace
} // namespace kestrum::e2e
