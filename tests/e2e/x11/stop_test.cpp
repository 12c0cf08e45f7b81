// SIGTERM while `kestrum serve` holds input down on a real X server: the
// agent lets go of everything and puts the keymap back before it dies, and
// it still dies by SIGTERM.
#include <gtest/gtest.h>

#include "e2e/x11/recorder.h"
#include "support/child.h"

#include <X11/XKBlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

namespace kestrum::e2e {
namespace {

using namespace std::chrono_literals;
using testing::Child;

class Stop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "Xvfb did not start";
        keymapBefore = readKeymap();
    }
    // A serving agent that has said "ready".
    Child serving() {
        Child child = testing::startChild(KESTRUM_BINARY, {"serve"});
        EXPECT_EQ(testing::readLine(child), "ready");
        return child;
    }
    // Stops the agent with SIGTERM and checks that SIGTERM is what ended it.
    void terminate(Child& child) {
        ::kill(child.pid, SIGTERM);
        const testing::Finished finished = testing::finish(child);
        EXPECT_EQ(finished.signal, SIGTERM) << "exit code " << finished.exitCode;
        EXPECT_EQ(finished.err, "");
    }
    void expectNothingLeft() {
        EXPECT_EQ(heldKeycodes(), std::vector<int>{}) << "keys left held";
        EXPECT_EQ(heldButtons(), 0u) << "buttons left held";
        EXPECT_TRUE(readKeymap() == keymapBefore) << "keymap left changed";
    }
    Keymap keymapBefore;
};

// Caps Lock locked for the length of a test, through XKB.
class CapsLocked {
public:
    CapsLocked() : display(XOpenDisplay(nullptr)) { lock(true); }
    ~CapsLocked() {
        lock(false);
        if (display) XCloseDisplay(display);
    }
    bool stillLocked() const {
        XkbStateRec state{};
        XkbGetState(display, XkbUseCoreKbd, &state);
        return (state.locked_mods & LockMask) != 0;
    }

private:
    void lock(bool on) {
        if (!display) return;
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
        XSync(display, False);
    }
    Display* display;
};

std::string repeated(const std::string& line, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += line;
    return all;
}

TEST_F(Stop, DuringADragTheButtonComesUpWhereThePointerWas) {
    Recorder recorder;
    ASSERT_TRUE(startRecording(recorder));
    Child child = serving();
    testing::writeAll(child, R"({"op":"drag","x1":100,"y1":100,"x2":700,"y2":400})" "\n");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (heldButtons() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(heldButtons(), 0u) << "the drag never pressed the button";
    std::this_thread::sleep_for(80ms); // a few steps along the path
    terminate(child);
    expectNothingLeft();
    const std::vector<Input> inputs = stopRecording(recorder);
    std::vector<Input> buttons;
    for (const Input& input : inputs) {
        if (input.kind == Kind::buttonDown || input.kind == Kind::buttonUp) buttons.push_back(input);
    }
    ASSERT_EQ(buttons.size(), 2u) << describe(inputs);
    EXPECT_EQ(buttons[1].kind, Kind::buttonUp);
    EXPECT_EQ(buttons[1].detail, 1);
    // Cut short: released on the way, not at the end of the path.
    EXPECT_GT(buttons[1].x, 100);
    EXPECT_LT(buttons[1].x, 700);
}

// A key press takes well under a millisecond, so the agent is given many in
// one go and stopped somewhere among them, a few times over.
TEST_F(Stop, AmongKeyPressesWithModifiersNoModifierStaysDown) {
    // Control, Option, Shift and Command with the key "a".
    const std::string press = R"({"op":"key","code":0,"flags":)" + std::to_string(0x1E0000) + "}\n";
    for (const auto wait : {3ms, 7ms, 12ms, 20ms, 31ms}) {
        SCOPED_TRACE(::testing::Message() << "stopped after " << wait.count() << " ms");
        Child child = serving();
        testing::writeAll(child, repeated(press, 2000));
        ASSERT_EQ(testing::readLine(child), "ok");
        std::this_thread::sleep_for(wait);
        terminate(child);
        expectNothingLeft();
    }
}

// Characters outside the layout borrow keycodes, and a locked Caps Lock is
// unlocked while the text is typed; stopped at any moment, the agent gives
// the keycodes back and locks Caps Lock again.
TEST_F(Stop, WhileTypingCharactersOutsideTheLayoutTheKeyboardIsPutBack) {
    const CapsLocked capsLocked;
    std::string text;
    for (char32_t c = 0x4E00; c < 0x4E00 + 200; ++c) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    for (const auto wait : {40ms, 61ms, 83ms, 104ms, 125ms}) {
        SCOPED_TRACE(::testing::Message() << "stopped after " << wait.count() << " ms");
        Child child = serving();
        testing::writeAll(child, R"({"op":"text","s":")" + text + "\"}\n");
        std::this_thread::sleep_for(wait);
        terminate(child);
        expectNothingLeft();
        EXPECT_TRUE(capsLocked.stillLocked()) << "Caps Lock left unlocked";
    }
}

// Between commands the borrowed keycodes stay bound for a second; a stop
// then still gives them back before it ends the agent.
TEST_F(Stop, WhileBorrowedKeycodesWaitForIdleTheyGoBack) {
    Child child = serving();
    testing::writeAll(child, R"({"op":"text","s":"\u4e2d\u00e9"})" "\n");
    ASSERT_EQ(testing::readLine(child), "ok");
    EXPECT_FALSE(readKeymap() == keymapBefore) << "nothing was borrowed";
    terminate(child);
    expectNothingLeft();
}

} // namespace
} // namespace kestrum::e2e
