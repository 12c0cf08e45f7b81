// The parents in examples/ run as a user runs them, driving the built kestrum
// against a real X server into a test window, and the window must receive
// exactly what each parent says it did. This keeps the examples true.
#include <gtest/gtest.h>

#include "e2e/x11/recorder.h"
#include "support/child.h"

#include <X11/keysym.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

namespace kestrum::e2e {
namespace {

using kestrum::testing::runChild;

struct Example {
    const char* name;
    const char* interpreter;
    const char* script;
};

void PrintTo(const Example& example, std::ostream* out) { *out << example.name; }

const Example examples[] = {
    {"Python", PYTHON3_PROGRAM, KESTRUM_EXAMPLES "/parent.py"},
    {"Node", NODE_PROGRAM, KESTRUM_EXAMPLES "/parent.mjs"},
};

// Not the examples' default place, so that the test also shows that they go
// where they are told.
constexpr int left = 150, top = 120, width = 420, height = 320;
constexpr int centreX = left + width / 2, centreY = top + height / 2;

// A plain window that no window manager moves. The focus stays with the
// pointer (the server's own setting), so keys go to the window under it and
// on up to the root, where the recorder hears them.
struct TestWindow {
    Display* display = XOpenDisplay(nullptr);
    Window window = None;

    TestWindow() {
        if (!display) return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        window = XCreateWindow(display, DefaultRootWindow(display), left, top, width, height, 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                               &attributes);
        XMapRaised(display, window);
        XSync(display, False);
    }
    ~TestWindow() {
        if (!display) return;
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    bool viewable() const {
        XWindowAttributes attributes{};
        return display && XGetWindowAttributes(display, window, &attributes) &&
               attributes.map_state == IsViewable;
    }
};

struct Press {
    Kind kind;
    int button, x, y;
    bool operator==(const Press&) const = default;
};

void PrintTo(const Press& p, std::ostream* out) {
    *out << (p.kind == Kind::buttonDown ? "down " : "up ") << p.button << " (" << p.x << ','
         << p.y << ')';
}

std::vector<Press> buttons(const std::vector<Input>& inputs) {
    std::vector<Press> pressed;
    for (const Input& input : inputs) {
        if (input.kind == Kind::buttonDown || input.kind == Kind::buttonUp) {
            pressed.push_back({input.kind, input.detail, input.x, input.y});
        }
    }
    return pressed;
}

bool movedTo(const std::vector<Input>& inputs, int x, int y) {
    for (const Input& input : inputs) {
        if (input.kind == Kind::motion && input.x == x && input.y == y) return true;
    }
    return false;
}

class Examples : public ::testing::TestWithParam<Example> {};

TEST_P(Examples, TheWindowReceivesWhatTheParentReports) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "Xvfb did not start";
    const Example& example = GetParam();
    ASSERT_EQ(access(example.interpreter, X_OK), 0)
        << example.name << " is needed for its example: " << example.interpreter;
    TestWindow window;
    ASSERT_TRUE(window.viewable());
    Recorder recorder;
    ASSERT_TRUE(startRecording(recorder));

    const std::string place = std::to_string(left) + "," + std::to_string(top) + "," +
                              std::to_string(width) + "," + std::to_string(height);
    const auto finished =
        runChild(example.interpreter, {example.script, KESTRUM_BINARY, "--window", place});
    const auto inputs = stopRecording(recorder);

    // What the parent says.
    EXPECT_EQ(finished.exitCode, 0) << finished.err;
    EXPECT_EQ(finished.err, "");
    for (const char* line : {
             "kestrum is serving\n",
             "moved the pointer to (360, 280)\n",
             "double-clicked at (190, 160)\n",
             "dragged from (190, 180) to (310, 240)\n",
             "scrolled 3 lines down at (360, 280)\n",
             "pressed Control+A\n",
             "typed ",
             "Crème brûlée für Zoë 🍰",
             "every reply was ok\n",
         }) {
        EXPECT_NE(finished.out.find(line), std::string::npos) << line << " in:\n" << finished.out;
    }

    // What the window got: the double click, the drag and three lines down.
    const std::vector<Press> expected = {
        {Kind::buttonDown, 1, 190, 160}, {Kind::buttonUp, 1, 190, 160},
        {Kind::buttonDown, 1, 190, 160}, {Kind::buttonUp, 1, 190, 160},
        {Kind::buttonDown, 1, 190, 180}, {Kind::buttonUp, 1, 310, 240},
        {Kind::buttonDown, 5, centreX, centreY}, {Kind::buttonUp, 5, centreX, centreY},
        {Kind::buttonDown, 5, centreX, centreY}, {Kind::buttonUp, 5, centreX, centreY},
        {Kind::buttonDown, 5, centreX, centreY}, {Kind::buttonUp, 5, centreX, centreY},
    };
    EXPECT_EQ(buttons(inputs), expected) << describe(inputs);
    EXPECT_TRUE(movedTo(inputs, centreX, centreY)) << "the move";
    EXPECT_TRUE(movedTo(inputs, 250, 210)) << "halfway along the drag";

    // Control+A, then the line, each character as its own keysym.
    const std::vector<KeySym> typed = {
        XK_a, XK_C, XK_r, XK_egrave, XK_m, XK_e, XK_space, XK_b, XK_r, XK_ucircumflex, XK_l,
        XK_eacute, XK_e, XK_space, XK_f, XK_udiaeresis, XK_r, XK_space, XK_Z, XK_o,
        XK_ediaeresis, XK_space, 0x101F370, XK_Return,
    };
    EXPECT_EQ(typedKeysyms(inputs), typed) << describe(inputs);
    for (const Input& input : inputs) {
        if (input.kind == Kind::keyDown && input.keysym == XK_a) {
            EXPECT_EQ(input.modifiers & 0xFF, static_cast<unsigned>(ControlMask));
        }
    }

    // All of it went to the test window, and nothing stays held.
    for (const Input& input : inputs) {
        if (input.kind != Kind::motion) {
            EXPECT_EQ(input.window, window.window) << describe({input});
        }
    }
    EXPECT_EQ(heldKeycodes(), std::vector<int>{});
    EXPECT_EQ(heldButtons(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Parents, Examples, ::testing::ValuesIn(examples),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrum::e2e
