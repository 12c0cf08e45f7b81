// `kestrum serve` driving a real X server, checked by the tests' own X client:
// what the server received, in order and with its timing, and that nothing
// is left behind (no key or button held, the keymap as it was).
#include <gtest/gtest.h>

#include "e2e/recorder.h"
#include "support/child.h"

#include <X11/keysym.h>

#include <cstdlib>

namespace kestrum::e2e {
namespace {

using kestrum::testing::Child;

class Serve : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: no X server to test against";
        keymapBefore = readKeymap();
        agent = kestrum::testing::startChild(KESTRUM_BINARY, {"serve"});
        ASSERT_EQ(kestrum::testing::readLine(agent), "ready");
    }
    void TearDown() override {
        if (agent.pid < 0) return;
        const auto finished = kestrum::testing::finish(agent);
        EXPECT_EQ(finished.exitCode, 0);
        EXPECT_EQ(finished.err, "");
        if (recorder.display) stopRecording(recorder);
        EXPECT_EQ(heldKeycodes(), std::vector<int>{}) << "keys left held";
        EXPECT_EQ(heldButtons(), 0u) << "buttons left held";
        EXPECT_TRUE(readKeymap() == keymapBefore) << "keymap changed";
    }

    void record(double lookupDelay = 0) {
        recorder.lookupDelay = lookupDelay;
        ASSERT_TRUE(startRecording(recorder));
    }
    std::vector<Input> stop() { return stopRecording(recorder); }
    std::string send(const std::string& command) {
        kestrum::testing::writeAll(agent, command + "\n");
        return kestrum::testing::readLine(agent);
    }

    Keymap keymapBefore;
    Child agent;
    Recorder recorder;
};

std::vector<Input> only(const std::vector<Input>& inputs, Kind kind) {
    std::vector<Input> kept;
    for (const Input& input : inputs) {
        if (input.kind == kind) kept.push_back(input);
    }
    return kept;
}

std::string text(const char* s) { return std::string("{\"op\":\"text\",\"s\":\"") + s + "\"}"; }

// Every key pressed carries what the keymap had there before, or had nothing
// there before: no keycode that carried keysyms was ever bound to another.
void expectNoKeycodeRebound(const std::vector<Input>& inputs, const Keymap& before) {
    for (const Input& input : only(inputs, Kind::keyDown)) {
        const std::vector<KeySym> row = before.row(input.detail);
        if (row.empty() || (row[0] == NoSymbol && row[1] == NoSymbol)) continue;
        EXPECT_TRUE(input.keysym == row[0] || input.keysym == row[1])
            << "keycode " << input.detail << " typed " << input.keysym;
    }
}

TEST_F(Serve, TextArrivesAsItsKeysymsWhateverTheLayoutHas) {
    record();
    // ASCII, accented letters, a combining mark, CJK, an emoji, letters of
    // other scripts, a character typed again, a tab between them.
    ASSERT_EQ(send(text("Hi! \u00e9\u00dfe\u0301\u4e2d\u6587\xf0\x9f\x98\x80\u0105\u0416\u4e2d\\t\u20ac")),
              "ok");
    // The reply marks the keymap exactly as it was.
    EXPECT_TRUE(readKeymap() == keymapBefore) << "keymap changed when the reply came";
    const std::vector<KeySym> expected = {
        XK_H,      XK_i,      XK_exclam, XK_space,  XK_eacute, XK_ssharp, XK_e,      0x1000301,
        0x1004E2D, 0x1006587, 0x101F600, 0x1000105, 0x1000416, 0x1004E2D, XK_Tab,   0x10020AC,
    };
    const auto inputs = stop();
    EXPECT_EQ(typedKeysyms(inputs), expected) << describe(inputs);
    expectNoKeycodeRebound(inputs, keymapBefore);
}

// More new characters than the layout has spare keycodes, at a client that
// fetches the keymap 10 ms after it reads a key event: every keycode keeps
// its binding until well after the client has translated its press.
TEST_F(Serve, TextThroughEverySpareArrivesRightAtASlowClient) {
    record(0.010);
    std::string s;
    std::vector<KeySym> expected;
    for (char32_t c = 0x3041; c < 0x3041 + 60; ++c) {
        for (char32_t typed : {c, char32_t(0x3041 + (c - 0x3041) / 2)}) { // and an earlier one
            s += static_cast<char>(0xE0 | (typed >> 12));
            s += static_cast<char>(0x80 | ((typed >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (typed & 0x3F));
            expected.push_back(0x1000000 + typed);
        }
    }
    ASSERT_EQ(send(text(s.c_str())), "ok");
    EXPECT_TRUE(readKeymap() == keymapBefore) << "keymap changed when the reply came";
    const auto inputs = stop();
    EXPECT_EQ(typedKeysyms(inputs), expected) << describe(inputs);
    expectNoKeycodeRebound(inputs, keymapBefore);
}

// Another client binds a spare keycode between two commands: the agent sees
// the change, types with that keycode, and never takes it over.
TEST_F(Serve, AKeycodeAnotherClientBoundIsUsedAndLeftAlone) {
    record();
    ASSERT_EQ(send(text("\u4e2d")), "ok"); // the agent has read the keymap
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    int spare = 0;
    const int maxCode = keymapBefore.minCode + static_cast<int>(keymapBefore.syms.size()) /
                                                   keymapBefore.perCode - 1;
    for (int code = maxCode; code >= keymapBefore.minCode && spare == 0; --code) {
        if (keymapBefore.row(code) == std::vector<KeySym>{NoSymbol, NoSymbol}) spare = code;
    }
    ASSERT_NE(spare, 0);
    std::vector<KeySym> row(static_cast<std::size_t>(keymapBefore.perCode), NoSymbol);
    row[0] = 0x1004E2D;
    XChangeKeyboardMapping(other, spare, keymapBefore.perCode, row.data(), 1);
    XSync(other, False);
    ASSERT_EQ(send(text("\u4e2d\u4e2e")), "ok");
    EXPECT_EQ(readKeymap().row(spare), (std::vector<KeySym>{0x1004E2D, NoSymbol}));
    // The recorder has translated every key before the binding goes away.
    const auto downs = only(stop(), Kind::keyDown);
    row[0] = NoSymbol;
    XChangeKeyboardMapping(other, spare, keymapBefore.perCode, row.data(), 1);
    XSync(other, False);
    XCloseDisplay(other);
    ASSERT_EQ(downs.size(), 3u);
    EXPECT_EQ(downs[1].detail, spare);
    EXPECT_EQ(downs[1].keysym, 0x1004E2Du);
    EXPECT_NE(downs[2].detail, spare);
    EXPECT_EQ(downs[2].keysym, 0x1004E2Eu);
}

} // namespace
} // namespace kestrum::e2e
