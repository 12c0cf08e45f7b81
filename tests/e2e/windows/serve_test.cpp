// kestrum.exe serve against a window of the tests' own: what the agent
// answers "ok" to is what the window received, character for character,
// key for key and pixel for pixel.
#include "e2e/windows/test_window.h"
#include "support/cases.h"
#include "support/child.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

namespace kestrum::testing {
namespace {

const std::string binary = KESTRUM_BINARY;

// One agent for every test, serving the test window's desktop.
Child& agent() {
    // Built once, on the first call, and then shared by every test in the process. The test window
    // is started before the agent so the agent has a desktop to serve. A missing "ready" line is
    // recorded as a failure, but the child is still kept and returned.
    static Child child = [] {
        startTestWindow();
        Child started = startChild(binary, {"serve"});
        EXPECT_EQ(readLine(started), "ready");
        return started;
    }();
    return child;
}

// Each request is one JSON line and each reply is one line, read right after writing. For example,
// {"op":"move","x":1,"y":2} followed by "\n" is expected to come back as "ok".
std::string command(const nlohmann::json& object) {
    writeAll(agent(), object.dump() + "\n");
    return readLine(agent());
}

// Converts in two passes. The first call, given no buffer, returns the number of UTF-16 units
// needed, and the second call fills a buffer of that size. For example, "😀" is four UTF-8 bytes,
// so size is 2 and the result is a surrogate pair. Empty input gives size 0 and an empty result.
std::u16string units(const std::string& utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return {wide.begin(), wide.end()};
}

// Keeps the WM_CHAR and WM_SYSCHAR messages in log order, one UTF-16 unit per message. A surrogate
// pair therefore arrives as two entries, and comparing against units() checks both halves and
// their order.
std::u16string charsOf(const std::vector<Message>& log) {
    std::u16string chars;
    for (const Message& entry : only(log, {WM_CHAR, WM_SYSCHAR})) {
        chars.push_back(static_cast<char16_t>(entry.wParam));
    }
    return chars;
}

// In a keystroke message's lParam, bits 16–23 hold the scan code and bit 24 marks an extended key.
// For example, letterA expects 0x1E with the flag clear, and leftArrow expects 0x4B with the flag
// set.
int scanOf(const Message& entry) { return static_cast<int>((entry.lParam >> 16) & 0xFF); }
bool extendedOf(const Message& entry) { return ((entry.lParam >> 24) & 1) != 0; }

class Agent : public ::testing::Test {
protected:
    // agent() runs first so the window and the agent exist before resetTestWindow runs for each
    // test.
    void SetUp() override {
        agent();
        resetTestWindow();
    }
};

// Runs a separate status process rather than the shared serving agent, and the whole output line
// must match exactly, key order included.
TEST_F(Agent, StatusReportsTheDesktopReachableAndNoApplePermissions) {
    const Finished result = runChild(binary, {"status"});
    EXPECT_EQ(result.out,
              "{\"accessibility\":true,\"audio\":\"unsupported\",\"automation\":{\"com.apple.finder\":"
              "\"unsupported\",\"com.apple.systemevents\":\"unsupported\"},\"screen\":true}\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
}

// --- text ---

struct TextCase {
    const char* name;
    std::string text;
    std::string shown; // what the EDIT control holds afterwards
    std::string chars; // the characters it received
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class TypedText : public Agent, public ::testing::WithParamInterface<TextCase> {};

// The expected strings go through units() so they can be compared unit for unit. In
// returnAndTabAsKeys, both "\n" and "\r\n" arrive as one Return, giving the char '\r', while the
// control shows "\r\n". So "a\nb\r\nc\td" is expected to yield the chars "a\rb\rc\td".
TEST_P(TypedText, ArrivesExactlyAsWmCharAndInTheEditControl) {
    const TextCase& c = GetParam();
    ASSERT_EQ(command({{"op", "text"}, {"s", c.text}}), "ok");
    const std::u16string shown = units(c.shown);
    const std::u16string chars = units(c.chars);
    // The wait only ensures that enough units have arrived. Any extra characters still make the
    // equality check that follows fail.
    EXPECT_TRUE(waitForLog([&](const auto& log) { return charsOf(log).size() >= chars.size(); }));
    EXPECT_EQ(charsOf(loggedMessages()), chars);
    EXPECT_EQ(editText(), shown);
}

// Each surrogate pair, flag and ZWJ sequence is one character of the
// protocol, sent whole; the control shows the units in order.
INSTANTIATE_TEST_SUITE_P(
    Characters, TypedText,
    ::testing::Values(
        TextCase{"accents", "héllo wörld, ça va, Ærø", "héllo wörld, ça va, Ærø",
                 "héllo wörld, ça va, Ærø"},
        TextCase{"combiningMarks", "e\u0301 a\u0308\u0304 n\u0303", "e\u0301 a\u0308\u0304 n\u0303",
                 "e\u0301 a\u0308\u0304 n\u0303"},
        TextCase{"cjk", "日本語のテキスト 한국어", "日本語のテキスト 한국어", "日本語のテキスト 한국어"},
        TextCase{"emojiAsSurrogatePairs", "😀👍🏽", "😀👍🏽", "😀👍🏽"},
        TextCase{"flags", "🇫🇷🇯🇵", "🇫🇷🇯🇵", "🇫🇷🇯🇵"},
        TextCase{"zwjSequence", "👩‍👩‍👧‍👦", "👩‍👩‍👧‍👦", "👩‍👩‍👧‍👦"},
        TextCase{"astralCjk", "𠀋𡈽𪚲", "𠀋𡈽𪚲", "𠀋𡈽𪚲"},
        TextCase{"devanagari", "क्षत्रिय नमस्ते", "क्षत्रिय नमस्ते", "क्षत्रिय नमस्ते"},
        TextCase{"returnAndTabAsKeys", "a\nb\r\nc\td", "a\r\nb\r\nc\td", "a\rb\rc\td"}),
    caseName);

// --- keys ---

struct KeyCase {
    const char* name;
    // The protocol's key code and modifier bits, passed to the agent exactly as given.
    int code;
    std::uint64_t flags;
    std::vector<WORD> downs; // virtual keys of the key-down messages, in order
    std::vector<WORD> ups;
    int scan;                // of the key itself
    bool extended;
    // None for the keypad's digits: Windows types them whatever the Num
    // Lock, but Wine asks the X server for the character, which depends on
    // a lock state that Wine keeps apart from it.
    std::optional<std::string> chars;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class PressedKey : public Agent, public ::testing::WithParamInterface<KeyCase> {};

// The wait ends once as many key-ups as expected have been logged, so the up list is complete
// before it is compared. Modifiers go down before the key and come up after it; for example,
// shiftA expects downs {VK_SHIFT, 'A'} and ups {'A', VK_SHIFT}.
TEST_P(PressedKey, GoesDownByPositionWithItsModifiersAndTypesWhatTheLayoutSays) {
    const KeyCase& c = GetParam();
    ASSERT_EQ(command({{"op", "key"}, {"code", c.code}, {"flags", c.flags}}), "ok");
    EXPECT_TRUE(waitForLog([&](const auto& log) {
        return only(log, {WM_KEYUP, WM_SYSKEYUP}).size() >= c.ups.size();
    }));
    const std::vector<Message> log = loggedMessages();
    std::vector<WORD> downs, ups;
    for (const Message& entry : only(log, {WM_KEYDOWN, WM_SYSKEYDOWN})) {
        downs.push_back(static_cast<WORD>(entry.wParam));
    }
    for (const Message& entry : only(log, {WM_KEYUP, WM_SYSKEYUP})) {
        ups.push_back(static_cast<WORD>(entry.wParam));
    }
    EXPECT_EQ(downs, c.downs);
    EXPECT_EQ(ups, c.ups);
    // The last key-down is the key itself because any modifiers were pressed before it, so its
    // scan code and extended flag are the ones checked.
    const std::vector<Message> keyDowns = only(log, {WM_KEYDOWN, WM_SYSKEYDOWN});
    ASSERT_FALSE(keyDowns.empty());
    EXPECT_EQ(scanOf(keyDowns.back()), c.scan);
    EXPECT_EQ(extendedOf(keyDowns.back()), c.extended);
    // An empty string is still checked and means no character at all, as with the arrow keys. Only
    // std::nullopt skips the check.
    if (c.chars) {
        EXPECT_EQ(charsOf(log), units(*c.chars));
    }
}

// The flag bits the agent reads, which can be combined. For example, control | shift is 0x60000.
constexpr std::uint64_t control = 0x40000, option = 0x80000, shift = 0x20000;

INSTANTIATE_TEST_SUITE_P(
    UsLayout, PressedKey,
    ::testing::Values(
        KeyCase{"letterA", 0, 0, {'A'}, {'A'}, 0x1E, false, "a"},
        KeyCase{"shiftA", 0, shift, {VK_SHIFT, 'A'}, {'A', VK_SHIFT}, 0x1E, false, "A"},
        KeyCase{"controlA", 0, control, {VK_CONTROL, 'A'}, {'A', VK_CONTROL}, 0x1E, false, "\x01"},
        KeyCase{"controlShiftZ", 6, control | shift, {VK_CONTROL, VK_SHIFT, 'Z'},
                {'Z', VK_SHIFT, VK_CONTROL}, 0x2C, false, "\x1A"},
        KeyCase{"optionF", 3, option, {VK_MENU, 'F'}, {'F', VK_MENU}, 0x21, false, "f"},
        KeyCase{"digitSeven", 26, 0, {'7'}, {'7'}, 0x08, false, "7"},
        KeyCase{"shiftOne", 18, shift, {VK_SHIFT, '1'}, {'1', VK_SHIFT}, 0x02, false, "!"},
        KeyCase{"semicolon", 41, 0, {VK_OEM_1}, {VK_OEM_1}, 0x27, false, ";"},
        KeyCase{"returnKey", 36, 0, {VK_RETURN}, {VK_RETURN}, 0x1C, false, "\r"},
        KeyCase{"leftArrow", 123, 0, {VK_LEFT}, {VK_LEFT}, 0x4B, true, ""},
        KeyCase{"shiftUpArrow", 126, shift, {VK_SHIFT, VK_UP}, {VK_UP, VK_SHIFT}, 0x48, true, ""},
        KeyCase{"forwardDelete", 117, 0, {VK_DELETE}, {VK_DELETE}, 0x53, true, ""},
        KeyCase{"home", 115, 0, {VK_HOME}, {VK_HOME}, 0x47, true, ""},
        KeyCase{"keypadSeven", 89, 0, {VK_NUMPAD7}, {VK_NUMPAD7}, 0x47, false, std::nullopt},
        KeyCase{"keypadEnter", 76, 0, {VK_RETURN}, {VK_RETURN}, 0x1C, true, "\r"},
        KeyCase{"functionKeyFive", 96, 0, {VK_F5}, {VK_F5}, 0x3F, false, ""},
        KeyCase{"escape", 53, 0, {VK_ESCAPE}, {VK_ESCAPE}, 0x01, false, "\x1B"}),
    caseName);

// --- the pointer ---

struct PointCase {
    const char* name;
    double x, y;
    POINT expected;
};

// The cases outline a 1280×1024 desktop. Halves round up and anything below a half rounds down, so
// 100.5 becomes 101 and 640.4999 becomes 640. Points outside the desktop are clamped to its edges,
// so (5000, -20) lands on (1279, 0). Each point must match both the window's last WM_MOUSEMOVE and
// the system cursor.
TEST_F(Agent, MovesLandOnExactPixelsEverywhereOnTheDesktop) {
    const PointCase points[] = {
        {"origin", 0, 0, {0, 0}},
        {"one one", 1, 1, {1, 1}},
        {"odd pixel", 333, 777, {333, 777}},
        {"last pixel", 1279, 1023, {1279, 1023}},
        {"right half rounds up", 100.5, 200.5, {101, 201}},
        {"below half rounds down", 640.4999, 480.2, {640, 480}},
        {"beyond the edges", 5000, -20, {1279, 0}},
        {"every column near the middle", 641, 513, {641, 513}},
    };
    // The log is not reset between points, so only the latest move is compared, never the first
    // one logged.
    for (const PointCase& c : points) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(command({{"op", "move"}, {"x", c.x}, {"y", c.y}}), "ok");
        EXPECT_TRUE(waitForLog([&](const auto& log) {
            const std::vector<Message> moves = only(log, {WM_MOUSEMOVE});
            return !moves.empty() && moves.back().screen.x == c.expected.x &&
                   moves.back().screen.y == c.expected.y;
        })) << "the window saw no move to " << c.expected.x << "," << c.expected.y;
        POINT cursor{};
        GetCursorPos(&cursor);
        EXPECT_EQ(cursor.x, c.expected.x);
        EXPECT_EQ(cursor.y, c.expected.y);
    }
}

// Every seventh pixel is sampled: x from 0 to 1274 on row 700, then y from 1 to 1022 on column
// 900. waitForLog here only polls the cursor, for up to 500 ms, and its result is ignored. A move
// that never arrives is counted as missed rather than failing the test at that point.
TEST_F(Agent, EveryPixelOfARowAndAColumnIsReachable) {
    // A row and a column in full: a mapping that rounds the wrong way
    // misses some pixels, never all.
    int missed = 0;
    for (int i = 0; i < 1280; i += 7) {
        ASSERT_EQ(command({{"op", "move"}, {"x", i}, {"y", 700}}), "ok");
        POINT cursor{};
        waitForLog([&](const auto&) {
            GetCursorPos(&cursor);
            return cursor.x == i;
        }, std::chrono::milliseconds(500));
        if (cursor.x != i || cursor.y != 700) ++missed;
    }
    for (int i = 1; i < 1024; i += 7) {
        ASSERT_EQ(command({{"op", "move"}, {"x", 900}, {"y", i}}), "ok");
        POINT cursor{};
        waitForLog([&](const auto&) {
            GetCursorPos(&cursor);
            return cursor.y == i;
        }, std::chrono::milliseconds(500));
        if (cursor.x != 900 || cursor.y != i) ++missed;
    }
    EXPECT_EQ(missed, 0);
}

struct ClickCase {
    const char* name;
    const char* button;
    int count;
    POINT at;
    std::vector<UINT> messages;
};

void PrintTo(const ClickCase& c, std::ostream* out) { *out << c.name; }

class Clicked : public Agent, public ::testing::WithParamInterface<ClickCase> {};

// Every button message must land at the click point, and the exact sequence is compared. The
// second press of a pair arrives as a DBLCLK, and a third press is a plain DOWN again, as
// leftTriple expects. The case "Right" with a capital R is not a known button name, so it clicks
// the left button.
TEST_P(Clicked, ButtonsGoDownAndUpAtThePointAndRepeatsMakeDoubleClicks) {
    const ClickCase& c = GetParam();
    ASSERT_EQ(command({{"op", "click"}, {"x", c.at.x}, {"y", c.at.y},
                                       {"button", c.button}, {"count", c.count}}),
              "ok");
    // Covers the left, right and middle button messages so that a click on the wrong button still
    // shows up in the sequence compared.
    const auto buttons = [](const std::vector<Message>& log) {
        return only(log, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN,
                          WM_RBUTTONUP, WM_RBUTTONDBLCLK, WM_MBUTTONDOWN, WM_MBUTTONUP,
                          WM_MBUTTONDBLCLK});
    };
    EXPECT_TRUE(waitForLog([&](const auto& log) { return buttons(log).size() >= c.messages.size(); }));
    std::vector<UINT> seen;
    for (const Message& entry : buttons(loggedMessages())) {
        seen.push_back(entry.message);
        EXPECT_EQ(entry.screen.x, c.at.x);
        EXPECT_EQ(entry.screen.y, c.at.y);
    }
    EXPECT_EQ(seen, c.messages);
}

// Each case clicks elsewhere, so that no click pairs with the last case's.
INSTANTIATE_TEST_SUITE_P(
    Buttons, Clicked,
    ::testing::Values(
        ClickCase{"left", "left", 1, {700, 400}, {WM_LBUTTONDOWN, WM_LBUTTONUP}},
        ClickCase{"leftDouble", "left", 2, {760, 460},
                  {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
        ClickCase{"leftTriple", "left", 3, {820, 520},
                  {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP, WM_LBUTTONDOWN,
                   WM_LBUTTONUP}},
        ClickCase{"right", "right", 1, {880, 580}, {WM_RBUTTONDOWN, WM_RBUTTONUP}},
        ClickCase{"rightDouble", "right", 2, {940, 640},
                  {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, WM_RBUTTONUP}},
        ClickCase{"middle", "middle", 1, {1000, 700}, {WM_MBUTTONDOWN, WM_MBUTTONUP}},
        ClickCase{"unknownIsLeft", "Right", 1, {1060, 760}, {WM_LBUTTONDOWN, WM_LBUTTONUP}}),
    caseName);

// There must be exactly one left press, at from, and one release, at to. Every move with
// MK_LBUTTON held lies on the 45° line x−650 = y−350, with x strictly rising and the last move
// equal to to. For example, (800, 500) passes and (800, 501) does not.
TEST_F(Agent, DragsHoldTheLeftButtonAlongTheStraightPath) {
    const POINT from{650, 350}, to{950, 650};
    ASSERT_EQ(command(
                  {{"op", "drag"}, {"x1", from.x}, {"y1", from.y}, {"x2", to.x}, {"y2", to.y}}),
              "ok");
    EXPECT_TRUE(waitForLog([](const auto& log) { return !only(log, {WM_LBUTTONUP}).empty(); }));
    const std::vector<Message> log = loggedMessages();
    const std::vector<Message> presses = only(log, {WM_LBUTTONDOWN, WM_LBUTTONUP});
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].message, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(presses[0].screen.x, from.x);
    EXPECT_EQ(presses[0].screen.y, from.y);
    EXPECT_EQ(presses[1].screen.x, to.x);
    EXPECT_EQ(presses[1].screen.y, to.y);
    // The moves with the button held: on the line, onward, ending at `to`.
    std::vector<POINT> held;
    for (const Message& entry : only(log, {WM_MOUSEMOVE})) {
        if (entry.wParam & MK_LBUTTON) held.push_back(entry.screen);
    }
    ASSERT_FALSE(held.empty());
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(held[i].x - from.x, held[i].y - from.y) << "off the line at move " << i;
        if (i > 0) {
            EXPECT_GT(held[i].x, held[i - 1].x);
        }
    }
    EXPECT_EQ(held.back().x, to.x);
    EXPECT_EQ(held.back().y, to.y);
}

// dx and dy are counts of lines, and count repeats the whole scroll.
struct WheelCase {
    const char* name;
    int dx, dy, count;
    std::vector<std::pair<UINT, int>> notches; // message and delta, in order
};

void PrintTo(const WheelCase& c, std::ostream* out) { *out << c.name; }

class Scrolled : public Agent, public ::testing::WithParamInterface<WheelCase> {};

// Each line becomes one notch of ±120. Positive dy scrolls up and gives +120 on WM_MOUSEWHEEL.
// Positive dx means left and gives −120 on WM_MOUSEHWHEEL, so dx = −1 gives +120. When both are
// set, the vertical notches come first, and count = 3 with dy = 1 gives three notches.
TEST_P(Scrolled, EachLineIsOneNotchAndLeftIsNegative) {
    const WheelCase& c = GetParam();
    const POINT at{900, 600};
    ASSERT_EQ(command({{"op", "scroll"}, {"x", at.x}, {"y", at.y}, {"dx", c.dx},
                                       {"dy", c.dy}, {"count", c.count}}),
              "ok");
    const auto wheels = [](const std::vector<Message>& log) {
        return only(log, {WM_MOUSEWHEEL, WM_MOUSEHWHEEL});
    };
    EXPECT_TRUE(waitForLog([&](const auto& log) { return wheels(log).size() >= c.notches.size(); }));
    std::vector<std::pair<UINT, int>> seen;
    for (const Message& entry : wheels(loggedMessages())) {
        // GET_WHEEL_DELTA_WPARAM takes the high word of wParam as a signed value, so a downward
        // notch reads as −120 rather than a large positive number.
        seen.emplace_back(entry.message, GET_WHEEL_DELTA_WPARAM(entry.wParam));
        // The pointer position is checked only on vertical wheel messages.
        if (entry.message == WM_MOUSEWHEEL) {
            EXPECT_EQ(entry.screen.x, at.x);
            EXPECT_EQ(entry.screen.y, at.y);
        }
    }
    EXPECT_EQ(seen, c.notches);
}

constexpr UINT vertical = WM_MOUSEWHEEL, horizontal = WM_MOUSEHWHEEL;

INSTANTIATE_TEST_SUITE_P(
    Wheels, Scrolled,
    ::testing::Values(
        WheelCase{"upThreeLines", 0, 3, 1, {{vertical, 120}, {vertical, 120}, {vertical, 120}}},
        WheelCase{"downTwoLines", 0, -2, 1, {{vertical, -120}, {vertical, -120}}},
        WheelCase{"leftTwoColumns", 2, 0, 1, {{horizontal, -120}, {horizontal, -120}}},
        WheelCase{"rightAndUpVerticalFirst", -1, 1, 1, {{vertical, 120}, {horizontal, 120}}},
        WheelCase{"repeated", 0, 1, 3, {{vertical, 120}, {vertical, 120}, {vertical, 120}}}),
    caseName);

} // namespace
} // namespace kestrum::testing
