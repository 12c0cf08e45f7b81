// `kestrum serve` driving a real X server, checked by the tests' own X client:
// what the server received, in order and with its timing, and that nothing
// is left behind (no key or button held, the keymap as it was).
#include <gtest/gtest.h>

#include "e2e/x11/recorder.h"
#include "e2e/x11/xserver.h"
#include "support/child.h"

#include <X11/keysym.h>

#include <cstdlib>
#include <poll.h>
#include <unistd.h>

namespace kestrum::e2e {
namespace {

using kestrum::testing::Child;

// Server time stamps are whole milliseconds, so a pause of n ms may show as
// n - 1.
constexpr unsigned long slack = 1;

class Serve : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "Xvfb did not start";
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

std::string text(const char* s) { return std::string("{\"op\":\"text\",\"s\":\"") + s + "\"}"; }

TEST_F(Serve, MoveLeavesThePointerAtThePointRounded) {
    record();
    const int bottom = screenSize().second - 1;
    const struct {
        const char* command;
        int x, y;
    } cases[] = {
        {R"({"op":"move","x":123.4,"y":56.6})", 123, 57},
        {R"({"op":"move","x":300.5,"y":0})", 301, 0},
        {R"({"op":"move","x":-50,"y":1e300})", 0, bottom}, // the server keeps it on the screen
    };
    for (const auto& c : cases) {
        ASSERT_EQ(send(c.command), "ok");
        // "ok" means the server has the motion: the pointer is there already.
        EXPECT_EQ(pointerPosition(), std::make_pair(c.x, c.y)) << c.command;
    }
    const auto motions = only(stop(), {Kind::motion});
    ASSERT_FALSE(motions.empty());
    EXPECT_EQ(std::make_pair(motions.back().x, motions.back().y), std::make_pair(0, bottom));
}

TEST_F(Serve, ClickPressesItsButtonCountTimesSixtyMillisecondsApart) {
    record();
    const struct {
        const char* name;
        int number;
    } buttons[] = {{"left", 1}, {"middle", 2}, {"right", 3}};
    for (const auto& button : buttons) {
        for (int count = 1; count <= 3; ++count) {
            const int x = 100 * button.number, y = 50 * count;
            ASSERT_EQ(send(std::string(R"({"op":"click","button":")") + button.name +
                           R"(","count":)" + std::to_string(count) + R"(,"x":)" +
                           std::to_string(x) + R"(,"y":)" + std::to_string(y) + "}"),
                      "ok");
        }
    }
    const auto events = only(stop(), {Kind::buttonDown, Kind::buttonUp});
    std::size_t at = 0;
    for (const auto& button : buttons) {
        for (int count = 1; count <= 3; ++count) {
            for (int i = 0; i < count; ++i, at += 2) {
                ASSERT_LT(at + 1, events.size()) << describe(events);
                const Input& down = events[at];
                const Input& up = events[at + 1];
                EXPECT_EQ(down.kind, Kind::buttonDown);
                EXPECT_EQ(up.kind, Kind::buttonUp);
                EXPECT_EQ(down.detail, button.number);
                EXPECT_EQ(up.detail, button.number);
                EXPECT_EQ(std::make_pair(down.x, down.y),
                          std::make_pair(100 * button.number, 50 * count));
                if (i > 0) {
                    EXPECT_GE(down.time - events[at - 1].time, 60 - slack)
                        << button.name << " click " << i + 1 << " of " << count;
                }
            }
        }
    }
    EXPECT_EQ(at, events.size()) << describe(events);
}

TEST_F(Serve, DragPressesAtTheStartStepsAlongTheLineAndReleasesAtTheEnd) {
    ASSERT_EQ(send(R"({"op":"move","x":10,"y":10})"), "ok");
    record();
    // Twelve steps of (20, 10) each.
    ASSERT_EQ(send(R"({"op":"drag","x1":100,"y1":100,"x2":340,"y2":220})"), "ok");
    const auto inputs = stop();
    std::vector<Input> path; // what happened, with repeated positions dropped
    for (const Input& input : inputs) {
        const bool same = !path.empty() && input.kind == Kind::motion &&
                          path.back().x == input.x && path.back().y == input.y;
        if (!same) path.push_back(input);
    }
    ASSERT_EQ(path.size(), 15u) << describe(inputs);
    EXPECT_EQ(path[0].kind, Kind::motion);
    EXPECT_EQ(std::make_pair(path[0].x, path[0].y), std::make_pair(100, 100));
    EXPECT_EQ(path[1].kind, Kind::buttonDown);
    EXPECT_EQ(path[1].detail, 1);
    EXPECT_EQ(std::make_pair(path[1].x, path[1].y), std::make_pair(100, 100));
    EXPECT_GE(path[1].time - path[0].time, 40 - slack) << "the pause before the press";
    for (int i = 1; i <= 12; ++i) {
        const Input& step = path[static_cast<std::size_t>(1 + i)];
        EXPECT_EQ(step.kind, Kind::motion) << i;
        EXPECT_EQ(std::make_pair(step.x, step.y), std::make_pair(100 + 20 * i, 100 + 10 * i)) << i;
        EXPECT_TRUE(step.buttons & (1u << 1)) << "button 1 held at step " << i;
        const unsigned long pause = i == 1 ? 60 : 15;
        EXPECT_GE(step.time - path[static_cast<std::size_t>(i)].time, pause - slack) << i;
    }
    const Input& release = path[14];
    EXPECT_EQ(release.kind, Kind::buttonUp);
    EXPECT_EQ(release.detail, 1);
    EXPECT_EQ(std::make_pair(release.x, release.y), std::make_pair(340, 220));
    EXPECT_GE(release.time - path[13].time, 15 + 60 - slack) << "the pauses before the release";
}

TEST_F(Serve, ScrollClicksOneWheelButtonPerLineForEitherSignOfEitherWheel) {
    record();
    const struct {
        const char* command;
        std::vector<int> buttons;
    } cases[] = {
        {R"({"op":"scroll","dy":3})", {4, 4, 4}},
        {R"({"op":"scroll","dy":-2})", {5, 5}},
        {R"({"op":"scroll","dx":2})", {6, 6}},
        {R"({"op":"scroll","dx":-1})", {7}},
        {R"({"op":"scroll","dx":1,"dy":-1,"count":2,"x":200,"y":150})", {5, 6, 5, 6}},
    };
    std::vector<int> expected;
    for (const auto& c : cases) {
        ASSERT_EQ(send(c.command), "ok") << c.command;
        expected.insert(expected.end(), c.buttons.begin(), c.buttons.end());
    }
    const auto inputs = stop();
    const auto downs = only(inputs, {Kind::buttonDown});
    std::vector<int> clicked;
    for (const Input& down : downs) clicked.push_back(down.detail);
    EXPECT_EQ(clicked, expected) << describe(inputs);
    EXPECT_EQ(only(inputs, {Kind::buttonUp}).size(), downs.size());
    if (downs.size() == expected.size()) {
        // The last command: moved there first, then its two wheel events
        // 12 ms apart.
        const Input& secondEvent = downs[downs.size() - 2];
        EXPECT_EQ(std::make_pair(secondEvent.x, secondEvent.y), std::make_pair(200, 150));
        EXPECT_GE(secondEvent.time - downs[downs.size() - 3].time, 12 - slack);
    }
}

TEST_F(Serve, KeyHoldsTheModifierKeysOfItsFlagsAroundTheKey) {
    record();
    const struct {
        unsigned flags;
        std::vector<KeySym> modifiers; // in the order they go down
        unsigned state;
        KeySym key;
    } cases[] = {
        {0, {}, 0, XK_a},
        {0x20000, {XK_Shift_L}, ShiftMask, XK_A},
        {0x40000, {XK_Control_L}, ControlMask, XK_a},
        {0x80000, {XK_Alt_L}, Mod1Mask, XK_a},
        {0x100000, {XK_Super_L}, Mod4Mask, XK_a},
        {0x1E0000, {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_Super_L},
         ControlMask | Mod1Mask | ShiftMask | Mod4Mask, XK_A},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(send(R"({"op":"key","code":0,"flags":)" + std::to_string(c.flags) + "}"), "ok");
    }
    // A code without an X key (Function) is skipped: nothing is pressed.
    ASSERT_EQ(send(R"({"op":"key","code":63})"), "ok");
    const auto inputs = stop();
    std::size_t at = 0;
    const auto keys = only(inputs, {Kind::keyDown, Kind::keyUp});
    for (const auto& c : cases) {
        std::vector<std::pair<Kind, KeySym>> expected;
        for (KeySym modifier : c.modifiers) expected.emplace_back(Kind::keyDown, modifier);
        expected.emplace_back(Kind::keyDown, c.key);
        expected.emplace_back(Kind::keyUp, c.key);
        for (auto m = c.modifiers.rbegin(); m != c.modifiers.rend(); ++m) {
            expected.emplace_back(Kind::keyUp, *m);
        }
        ASSERT_LE(at + expected.size(), keys.size()) << describe(inputs);
        std::vector<std::pair<Kind, KeySym>> got;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            got.emplace_back(keys[at + i].kind, keys[at + i].keysym);
        }
        EXPECT_EQ(got, expected) << "flags " << c.flags << "\n" << describe(inputs);
        const Input& press = keys[at + c.modifiers.size()];
        EXPECT_EQ(press.modifiers & 0xFF, c.state) << "flags " << c.flags;
        at += expected.size();
    }
    EXPECT_EQ(at, keys.size()) << describe(inputs);
}

// Every key pressed carries what the keymap had there before, or had nothing
// there before: no keycode that carried keysyms was ever bound to another.
void expectNoKeycodeRebound(const std::vector<Input>& inputs, const Keymap& before) {
    for (const Input& input : only(inputs, {Kind::keyDown})) {
        const std::vector<KeySym> row = before.row(input.detail);
        if (row.empty() || (row[0] == NoSymbol && row[1] == NoSymbol)) continue;
        EXPECT_TRUE(input.keysym == row[0] || input.keysym == row[1])
            << "keycode " << input.detail << " typed " << input.keysym;
    }
}

// The keymap is back as it was once the agent has been idle a while.
void expectKeymapBackAfterIdle(const Keymap& before, const char* name = nullptr) {
    const double deadline = monotonicSeconds() + 3.0;
    while (!(readKeymap(name) == before) && monotonicSeconds() < deadline) {
        poll(nullptr, 0, 50);
    }
    EXPECT_TRUE(readKeymap(name) == before) << "borrowed keycodes not given back when idle";
}

TEST_F(Serve, TextArrivesAsItsKeysymsWhateverTheLayoutHas) {
    record();
    // ASCII, accented letters, a combining mark, CJK, an emoji, letters of
    // other scripts, a character typed again, a tab and a line break between
    // borrowed characters.
    ASSERT_EQ(send(text("Hi! \u00e9\u00dfe\u0301\u4e2d\u6587\xf0\x9f\x98\x80\u0105\u0416\u4e2d\\t\u20ac\\n\u0416")),
              "ok");
    // The bindings outlive the reply, for clients that translate late, and
    // go back once the agent has been idle.
    EXPECT_FALSE(readKeymap() == keymapBefore) << "borrowed keycodes gone at the reply";
    expectKeymapBackAfterIdle(keymapBefore);
    const std::vector<KeySym> expected = {
        XK_H,      XK_i,      XK_exclam, XK_space,  XK_eacute, XK_ssharp, XK_e,      0x1000301,
        0x1004E2D, 0x1006587, 0x101F600, 0x1000105, 0x1000416, 0x1004E2D, XK_Tab,   0x10020AC,
        XK_Return, 0x1000416,
    };
    const auto inputs = stop();
    EXPECT_EQ(typedKeysyms(inputs), expected) << describe(inputs);
    expectNoKeycodeRebound(inputs, keymapBefore);
}

// More new characters than the layout has spare keycodes, at a client that
// fetches the keymap 10 ms after it reads a key event: a keycode is bound
// again only long after the client has translated its press.
TEST_F(Serve, TextThroughEverySpareArrivesRightAtASlowClient) {
    record(0.010);
    std::string s;
    std::vector<KeySym> expected;
    for (char32_t c = 0x3041; c < 0x3041 + 24; ++c) {
        for (char32_t typed : {c, char32_t(0x3041 + (c - 0x3041) / 2)}) { // and an earlier one
            s += static_cast<char>(0xE0 | (typed >> 12));
            s += static_cast<char>(0x80 | ((typed >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (typed & 0x3F));
            expected.push_back(0x1000000 + typed);
        }
    }
    ASSERT_EQ(send(text(s.c_str())), "ok");
    const auto inputs = stop();
    EXPECT_EQ(typedKeysyms(inputs), expected) << describe(inputs);
    expectNoKeycodeRebound(inputs, keymapBefore);
}

// Another client binds a spare keycode before the agent types: the agent
// types with that keycode, and never takes it over or empties it.
TEST_F(Serve, AKeycodeAnotherClientBoundIsUsedAndLeftAlone) {
    record();
    ASSERT_EQ(send(text("a")), "ok"); // the agent has read the keymap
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
    const Keymap withOthers = readKeymap();
    // Idle: the agent's own binding goes back, the other client's stays.
    const double deadline = monotonicSeconds() + 3.0;
    Keymap now = readKeymap();
    while (monotonicSeconds() < deadline) {
        now = readKeymap();
        bool ownLeft = false;
        for (int code = keymapBefore.minCode; code <= maxCode; ++code) {
            if (code != spare && now.row(code) == std::vector<KeySym>{0x1004E2E, NoSymbol}) ownLeft = true;
        }
        if (!ownLeft) break;
        poll(nullptr, 0, 50);
    }
    EXPECT_EQ(now.row(spare), (std::vector<KeySym>{0x1004E2D, NoSymbol}));
    const auto downs = only(stop(), {Kind::keyDown});
    row[0] = NoSymbol;
    XChangeKeyboardMapping(other, spare, keymapBefore.perCode, row.data(), 1);
    XSync(other, False);
    XCloseDisplay(other);
    EXPECT_TRUE(readKeymap() == keymapBefore);
    EXPECT_FALSE(withOthers == keymapBefore);
    ASSERT_EQ(downs.size(), 3u);
    EXPECT_EQ(downs[1].detail, spare);
    EXPECT_EQ(downs[1].keysym, 0x1004E2Du);
    EXPECT_NE(downs[2].detail, spare);
    EXPECT_EQ(downs[2].keysym, 0x1004E2Eu);
}

// The X server is killed and started again on the same display number: the
// same agent answers "err accessibility" while it is gone and "ok" once it
// is back, and types on the new server.
TEST(ServeRestart, AccessibilityFollowsTheServerAcrossARestart) {
    // A display number far above the lowest free ones, which the servers of
    // the tests running beside this one take: none of theirs takes it while
    // this one is away, and the agent finds no other server there.
    XServer server;
    for (int number = 600 + getpid() % 300; server.pid <= 0 && number < 1000; ++number) {
        server = startXServer(number);
    }
    ASSERT_GT(server.pid, 0) << "Xvfb did not start";
    const std::string name = server.name();
    Child agent = kestrum::testing::startChild(KESTRUM_BINARY, {"serve"}, {"DISPLAY=" + name});
    const auto send = [&](const std::string& command) {
        kestrum::testing::writeAll(agent, command + "\n");
        return kestrum::testing::readLine(agent);
    };
    ASSERT_EQ(kestrum::testing::readLine(agent), "ready");
    EXPECT_EQ(send(R"({"op":"move","x":10,"y":20})"), "ok");
    EXPECT_EQ(pointerPosition(name.c_str()), std::make_pair(10, 20));

    stopXServer(server);
    EXPECT_EQ(send(R"({"op":"move","x":30,"y":40})"), "err accessibility");
    EXPECT_EQ(send(R"({"op":"ping"})"), "ok");
    EXPECT_EQ(send(R"({"op":"move","x":30,"y":40})"), "err accessibility");

    server = startXServer(server.number);
    ASSERT_GT(server.pid, 0) << "Xvfb did not start again on " << name;
    const Keymap before = readKeymap(name.c_str());
    EXPECT_EQ(send(R"({"op":"move","x":50,"y":60})"), "ok");
    EXPECT_EQ(pointerPosition(name.c_str()), std::make_pair(50, 60));
    EXPECT_EQ(send(text("\u00e9\u4e2d")), "ok");
    expectKeymapBackAfterIdle(before, name.c_str());

    const auto finished = kestrum::testing::finish(agent);
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.err, "");
    stopXServer(server);
}

} // namespace
} // namespace kestrum::e2e
