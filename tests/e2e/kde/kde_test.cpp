// `kestrum serve` driving KWin in the private headless KDE session that
// tests/e2e/kde/session starts, with KESTRUM_BACKEND unset, as the session's
// user: the tests' Wayland recorder checks the pointer to the pixel and the
// keys, the tests' Qt and GTK text fields and foot running cat check text of
// every class, and that the user's clipboard and primary selection are as
// they were. A second KWin with its permission checks on checks the .desktop
// file that `cmake --install` puts in place.
#include <gtest/gtest.h>

#include "e2e/kde/session.h"
#include "e2e/wayland/recorder.h"
#include "support/cases.h"
#include "support/child.h"

#include <linux/input-event-codes.h>
#include <nlohmann/json.hpp>
#include <wayland-client-protocol.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>

namespace kestrum::kde_e2e {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using wayland_e2e::describe;
using wayland_e2e::Kind;
using wayland_e2e::only;
using wayland_e2e::Record;
using wayland_e2e::Recorder;

// The session's output.
constexpr int width = 1280, height = 720;
// Event time stamps are whole milliseconds, so a pause of n ms may show as n - 1.
constexpr std::uint32_t slack = 1;
constexpr std::uint32_t shift = 1, control = 4, alt = 8, super = 64;

// Without the session the tests are skipped, except in CI, where a missing
// session is a failure.
#define REQUIRE_KWIN()                                                                    \
    do {                                                                                  \
        if (display().empty()) {                                                          \
            const char* ci = std::getenv("CI");                                           \
            if (ci != nullptr && std::string(ci) == "true") {                             \
                FAIL() << "no KESTRUM_TEST_KDE_DISPLAY: run under tests/e2e/kde/session"; \
            }                                                                             \
            GTEST_SKIP() << "no KESTRUM_TEST_KDE_DISPLAY: no KDE session to test in";     \
        }                                                                                 \
    } while (false)

// KESTRUM_BACKEND empty: the agent finds KWin itself.
Child startAgent(const std::string& verb = "serve", const std::string& backend = "") {
    return startInSession(KESTRUM_BINARY, {verb}, {"KESTRUM_BACKEND=" + backend});
}

std::string send(Child& agent, const std::string& command) {
    testing::writeAll(agent, command + "\n");
    return testing::readLine(agent);
}

std::string textCommand(const std::string& s) { return R"({"op":"text","s":")" + s + "\"}"; }

// Ends the agent at the end of its input: it exits 0 and says nothing on
// standard error.
void finishAgent(Child& agent) {
    if (agent.pid <= 0) return;
    const testing::Finished finished = testing::finish(agent);
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.err, "");
}

// Caps Lock pressed by another client of KWin, as the user's keyboard would
// lock it: a second agent, on a connection of its own, presses its key; and
// again as the test ends, to unlock it.
bool pressCapsLockElsewhere() {
    Child other = startAgent();
    const bool pressed =
        testing::readLine(other) == "ready" && send(other, R"({"op":"key","code":57})") == "ok";
    finishAgent(other);
    return pressed;
}

struct CapsLockedElsewhere {
    CapsLockedElsewhere() : pressed(pressCapsLockElsewhere()) {}
    ~CapsLockedElsewhere() {
        if (pressed) pressCapsLockElsewhere();
    }
    CapsLockedElsewhere(const CapsLockedElsewhere&) = delete;
    CapsLockedElsewhere& operator=(const CapsLockedElsewhere&) = delete;
    const bool pressed;
};

// Whether KWin tells the agent the lock states: it does so only for a
// program it trusts, and the session's KWin with its permission checks on
// trusts none of the build's (the agent then takes the emulated-input
// server, which tells no lock states either).
bool locksTold() {
    const char* checks = std::getenv("KESTRUM_TEST_KWIN_CHECKS");
    return checks == nullptr || *checks == '\0';
}

// The character classes: what the command carries (JSON) and the UTF-8 that
// must arrive, with a line break arriving as a line feed.
struct TextCase {
    const char* name;
    std::string json;
    std::string typed;
};

std::vector<TextCase> textCases() {
    return {
        {"ASCII", "Hi! 123 ~`|{}", "Hi! 123 ~`|{}"},
        {"accents", "\u00e9\u00df\u00f1\u00c5", "\u00e9\u00df\u00f1\u00c5"},
        {"symbols", "\u20ac\u00a9\u00b0\u00bd\u2192\u2211", "\u20ac\u00a9\u00b0\u00bd\u2192\u2211"},
        {"Greek and Cyrillic", "\u03b1\u03b2\u03b3 \u0416\u0438\u0437\u043d\u044c",
         "\u03b1\u03b2\u03b3 \u0416\u0438\u0437\u043d\u044c"},
        {"CJK", "\u4e2d\u6587\u5b57\u4e2d", "\u4e2d\u6587\u5b57\u4e2d"},
        {"emoji", "\U0001F44D\U0001F3FD \U0001F469\u200D\U0001F4BB \U0001F1EB\U0001F1F7",
         "\U0001F44D\U0001F3FD \U0001F469\u200D\U0001F4BB \U0001F1EB\U0001F1F7"},
        {"combining marks", "e\u0301a\u0308\u05e9\u05c1", "e\u0301a\u0308\u05e9\u05c1"},
        {"layout and pasted in turn", "a\u00e9b\u4e2dc d\u20ac", "a\u00e9b\u4e2dc d\u20ac"},
        {"line breaks and tabs", "a\\tb\\nc\\r\\nd\u00e9\\n\u00e9", "a\tb\nc\nd\u00e9\n\u00e9"},
    };
}

// --- the desktop the agent finds ---

TEST(KdeDesktop, WithoutTheOverrideTheAgentFindsKwinAndIsTrusted) {
    REQUIRE_KWIN();
    const struct {
        const char* backend;
        const char* status;
    } cases[] = {
        {"", R"({"accessibility":true,)"},
        {"kde", R"({"accessibility":true,)"},
        // KWin offers none of the wlroots devices: no input that way.
        {"wayland", R"({"accessibility":false,)"},
    };
    for (const auto& c : cases) {
        Child agent = startAgent("status", c.backend);
        const testing::Finished finished = testing::finish(agent);
        EXPECT_EQ(finished.out.rfind(c.status, 0), 0u) << c.backend << ": " << finished.out;
        EXPECT_EQ(finished.exitCode, 0) << c.backend;
        EXPECT_EQ(finished.err, "") << c.backend;
    }
}

// --- the pointer and keys, against the recorder ---

class KdeServe : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_KWIN();
        ASSERT_TRUE(wayland_e2e::startRecording(recorder, display())) << "the recorder got no focus";
        agent = startAgent();
        ASSERT_EQ(testing::readLine(agent), "ready");
        // The recorder's window may have the keyboard before KWin lets it
        // have the pointer, later still on a busy machine: the pointer goes
        // over it until the recorder hears of it, and the tests start there.
        bool heard = false;
        for (int i = 0; i < 200 && !heard; ++i) {
            ASSERT_EQ(send(i % 2 == 0 ? R"({"op":"move","x":640,"y":360})"
                                      : R"({"op":"move","x":641,"y":361})"),
                      "ok");
            heard = !only(fresh(), {Kind::motion}).empty();
            if (!heard) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(heard) << "the recorder never had the pointer";
    }
    void TearDown() override {
        if (agent.pid < 0) return;
        finishAgent(agent);
        EXPECT_EQ(wayland_e2e::heldNow(recorder), "") << "left held";
    }
    std::string send(const std::string& command) { return kde_e2e::send(agent, command); }
    // The records since the last call.
    std::vector<Record> fresh() {
        std::vector<Record> all = wayland_e2e::recorded(recorder);
        std::vector<Record> since(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return since;
    }
    Recorder recorder;
    Child agent;
    std::size_t seen = 0;
};

TEST_F(KdeServe, MoveLandsOnThePointRoundedAndStaysOnTheOutput) {
    const struct {
        const char* command;
        double x, y;
    } cases[] = {
        {R"({"op":"move","x":123.4,"y":56.6})", 123, 57},
        {R"({"op":"move","x":300.5,"y":0})", 301, 0},
        {R"({"op":"move","x":1279,"y":719})", width - 1, height - 1},
        {R"({"op":"move","x":-50,"y":1e300})", 0, height - 1},
        {R"({"op":"move","x":5000,"y":300})", width - 1, 300},
        {R"({"op":"move","x":640,"y":-1})", 640, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(send(c.command), "ok");
        // "ok" means KWin has it: the client hears of it at once.
        const auto motions = only(fresh(), {Kind::motion});
        ASSERT_FALSE(motions.empty()) << c.command;
        EXPECT_EQ(motions.back().x, c.x) << c.command;
        EXPECT_EQ(motions.back().y, c.y) << c.command;
    }
}

TEST_F(KdeServe, ClickPressesItsButtonCountTimesSixtyMillisecondsApart) {
    const struct {
        const char* name;
        std::uint32_t code;
    } buttons[] = {{"left", BTN_LEFT}, {"middle", BTN_MIDDLE}, {"right", BTN_RIGHT}};
    for (const auto& button : buttons) {
        for (int count = 1; count <= 3; ++count) {
            const int x = 100 * count + 7, y = static_cast<int>(button.code - BTN_LEFT) + 53;
            ASSERT_EQ(send(std::string(R"({"op":"click","button":")") + button.name +
                           R"(","count":)" + std::to_string(count) + R"(,"x":)" +
                           std::to_string(x) + R"(,"y":)" + std::to_string(y) + "}"),
                      "ok");
            const auto events = only(fresh(), {Kind::button});
            ASSERT_EQ(events.size(), 2u * count) << describe(events);
            for (int i = 0; i < count; ++i) {
                const Record& down = events[2 * i];
                const Record& up = events[2 * i + 1];
                EXPECT_TRUE(down.pressed);
                EXPECT_FALSE(up.pressed);
                EXPECT_EQ(down.code, button.code);
                EXPECT_EQ(up.code, button.code);
                EXPECT_EQ(std::make_pair(down.x, down.y), std::make_pair(1.0 * x, 1.0 * y));
                EXPECT_EQ(std::make_pair(up.x, up.y), std::make_pair(1.0 * x, 1.0 * y));
                if (i > 0) {
                    EXPECT_GE(down.time - events[2 * i - 1].time, 60 - slack)
                        << button.name << " click " << i + 1 << " of " << count;
                }
            }
        }
    }
}

TEST_F(KdeServe, DragPressesAtTheStartStepsAlongTheLineAndReleasesAtTheEnd) {
    ASSERT_EQ(send(R"({"op":"move","x":10,"y":10})"), "ok");
    fresh();
    // Twelve steps of (20, 10) each.
    ASSERT_EQ(send(R"({"op":"drag","x1":100,"y1":100,"x2":340,"y2":220})"), "ok");
    const auto records = fresh();
    std::vector<Record> path; // what happened, with repeated positions dropped
    for (const Record& r : only(records, {Kind::motion, Kind::button})) {
        const bool same = !path.empty() && r.kind == Kind::motion && path.back().x == r.x &&
                          path.back().y == r.y;
        if (!same) path.push_back(r);
    }
    ASSERT_EQ(path.size(), 15u) << describe(records);
    EXPECT_EQ(path[0].kind, Kind::motion);
    EXPECT_EQ(std::make_pair(path[0].x, path[0].y), std::make_pair(100.0, 100.0));
    EXPECT_EQ(path[1].kind, Kind::button);
    EXPECT_TRUE(path[1].pressed);
    EXPECT_EQ(path[1].code, std::uint32_t{BTN_LEFT});
    EXPECT_EQ(std::make_pair(path[1].x, path[1].y), std::make_pair(100.0, 100.0));
    EXPECT_GE(path[1].time - path[0].time, 40 - slack) << "the pause before the press";
    for (int i = 1; i <= 12; ++i) {
        const Record& step = path[static_cast<std::size_t>(1 + i)];
        EXPECT_EQ(step.kind, Kind::motion) << i;
        EXPECT_EQ(std::make_pair(step.x, step.y), std::make_pair(100.0 + 20 * i, 100.0 + 10 * i))
            << i;
        const std::uint32_t pause = i == 1 ? 60 : 15;
        EXPECT_GE(step.time - path[static_cast<std::size_t>(i)].time, pause - slack) << i;
    }
    const Record& release = path[14];
    EXPECT_EQ(release.kind, Kind::button);
    EXPECT_FALSE(release.pressed);
    EXPECT_EQ(std::make_pair(release.x, release.y), std::make_pair(340.0, 220.0));
    EXPECT_GE(release.time - path[13].time, 15 + 60 - slack) << "the pauses before the release";
}

// The agent's lines go up and left for positive amounts; a Wayland axis goes
// down and right for positive values, 15 to a line.
TEST_F(KdeServe, ScrollTurnsTheWheelFifteenPerLineInEitherDirectionOfEitherAxis) {
    constexpr std::uint32_t vertical = WL_POINTER_AXIS_VERTICAL_SCROLL;
    constexpr std::uint32_t horizontal = WL_POINTER_AXIS_HORIZONTAL_SCROLL;
    const struct {
        const char* command;
        std::vector<std::pair<std::uint32_t, double>> axes; // axis, value
    } cases[] = {
        {R"({"op":"scroll","dy":3})", {{vertical, -45}}},
        {R"({"op":"scroll","dy":-2})", {{vertical, 30}}},
        {R"({"op":"scroll","dx":2})", {{horizontal, -30}}},
        {R"({"op":"scroll","dx":-1})", {{horizontal, 15}}},
        {R"({"op":"scroll","dx":1,"dy":-1,"count":2,"x":200,"y":150})",
         {{vertical, 15}, {horizontal, -15}, {vertical, 15}, {horizontal, -15}}},
    };
    // A wheel turns wherever the pointer is: over the window.
    ASSERT_EQ(send(R"({"op":"move","x":20,"y":20})"), "ok");
    fresh();
    for (const auto& c : cases) {
        ASSERT_EQ(send(c.command), "ok") << c.command;
        const auto records = fresh();
        const auto axes = only(records, {Kind::axis});
        ASSERT_EQ(axes.size(), c.axes.size()) << c.command << "\n" << describe(records);
        for (std::size_t i = 0; i < axes.size(); ++i) {
            EXPECT_EQ(axes[i].axis, c.axes[i].first) << c.command;
            EXPECT_EQ(axes[i].value, c.axes[i].second) << c.command;
        }
    }
    // The last command moved there first, then its two wheel events 12 ms apart.
    const auto all = wayland_e2e::recorded(recorder);
    const auto motions = only(all, {Kind::motion});
    EXPECT_EQ(std::make_pair(motions.back().x, motions.back().y), std::make_pair(200.0, 150.0));
    const auto axes = only(all, {Kind::axis});
    EXPECT_GE(axes[axes.size() - 2].time - axes[axes.size() - 3].time, 12 - slack);
}

// Modifiers are real key presses that KWin turns into the modifier state,
// as from a physical keyboard.
TEST_F(KdeServe, KeyHoldsTheModifierKeysOfItsFlagsAroundTheKey) {
    const struct {
        int code;
        unsigned flags;
        std::vector<xkb_keysym_t> modifiers; // in the order they go down
        std::uint32_t state;                 // in force when the key goes down
        std::vector<xkb_keysym_t> key;       // what the key itself types, if pressed
    } cases[] = {
        {0, 0, {}, 0, {XKB_KEY_a}},
        {0, 0x20000, {XKB_KEY_Shift_L}, shift, {XKB_KEY_A}},
        {0, 0x40000, {XKB_KEY_Control_L}, control, {XKB_KEY_a}},
        {0, 0x80000, {XKB_KEY_Alt_L}, alt, {XKB_KEY_a}},
        {0, 0x100000, {XKB_KEY_Super_L}, super, {XKB_KEY_a}},
        {0, 0x1E0000, {XKB_KEY_Control_L, XKB_KEY_Alt_L, XKB_KEY_Shift_L, XKB_KEY_Super_L},
         control | alt | shift | super, {XKB_KEY_A}},
        {36, 0, {}, 0, {XKB_KEY_Return}},
        {122, 0, {}, 0, {XKB_KEY_F1}},
        {123, 0x20000, {XKB_KEY_Shift_L}, shift, {XKB_KEY_Left}},
        {63, 0, {}, 0, {}}, // Function: no such key here
    };
    for (const auto& c : cases) {
        ASSERT_EQ(send(R"({"op":"key","code":)" + std::to_string(c.code) + R"(,"flags":)" +
                       std::to_string(c.flags) + "}"),
                  "ok");
        const auto records = fresh();
        const auto keys = only(records, {Kind::key});
        std::vector<xkb_keysym_t> downs, ups;
        for (const Record& key : keys) (key.pressed ? downs : ups).push_back(key.keysym);
        std::vector<xkb_keysym_t> expected = c.modifiers;
        expected.insert(expected.end(), c.key.begin(), c.key.end());
        EXPECT_EQ(downs, expected) << "code " << c.code << " flags " << c.flags << "\n"
                                   << describe(records);
        EXPECT_EQ(ups.size(), downs.size()) << "code " << c.code;
        if (!c.key.empty() && keys.size() > c.modifiers.size()) {
            EXPECT_EQ(keys[c.modifiers.size()].depressed, c.state)
                << "code " << c.code << " flags " << c.flags;
        }
        EXPECT_EQ(wayland_e2e::heldNow(recorder), "") << "code " << c.code << " flags " << c.flags;
    }
}

// A keypad digit types its digit whatever the Num Lock, as on a Mac, and
// leaves the Num Lock as it found it.
TEST_F(KdeServe, AKeypadDigitTypesItsDigitAndLeavesTheNumLockOff) {
    ASSERT_EQ(send(R"({"op":"key","code":83})"), "ok"); // keypad 1
    const auto keys = only(fresh(), {Kind::key});
    std::string typed;
    for (const Record& key : keys) {
        if (key.pressed && key.keysym != XKB_KEY_Num_Lock) typed += key.text;
    }
    EXPECT_EQ(typed, "1") << describe(keys);
    ASSERT_EQ(send(R"({"op":"key","code":83})"), "ok");
    const auto again = only(fresh(), {Kind::key});
    ASSERT_FALSE(again.empty());
    // Num Lock is Mod2 in the evdev keymaps: locked only for the digit.
    EXPECT_EQ(again.front().locked & 16u, 0u) << describe(again);
}

// What the keys typed, leaving out the paste keys (Shift+Insert types
// nothing; the chords with Control type control characters).
std::string typedBesidesPasteKeys(const std::vector<Record>& records) {
    std::string text;
    for (const Record& r : records) {
        if (r.kind == Kind::key && r.pressed && (r.depressed & control) == 0) text += r.text;
    }
    return text;
}

// The layout's own characters go by their keys, with Shift where their
// level needs it; the recorder, which pastes nothing, gets no other: the
// paste keys bring no request for the text, and the text stops there. A
// letter, which a locked Caps Lock would change, goes by its key only where
// KWin tells the agent the lock's state.
TEST_F(KdeServe, TheLayoutsCharactersGoByTheirKeysAndAnyOtherIsRefused) {
    ASSERT_EQ(send(textCommand("1, 2! ~`|{}")), "ok");
    EXPECT_EQ(wayland_e2e::typedText(fresh()), "1, 2! ~`|{}");
    if (locksTold()) {
        ASSERT_EQ(send(textCommand("Hello, World!")), "ok");
        EXPECT_EQ(wayland_e2e::typedText(fresh()), "Hello, World!");
    } else {
        ASSERT_EQ(send(textCommand("12 Hello")), "err text cannot type character 4");
        EXPECT_EQ(typedBesidesPasteKeys(fresh()), "12 ") << "no letter by its key";
    }
    ASSERT_EQ(send(textCommand("12中3")), "err text cannot type character 3");
    EXPECT_EQ(typedBesidesPasteKeys(fresh()), "12") << "nothing after the character refused";
    // A control character without a key of its own goes through no
    // clipboard either.
    ASSERT_EQ(send(textCommand("1\\u00012")), "err text cannot type character 2");
    const auto records = fresh();
    EXPECT_EQ(wayland_e2e::typedText(records), "1") << describe(records);
}

// A locked Caps Lock is off while a text is typed, so that no letter
// changes case, and locked again by the time the reply comes.
TEST_F(KdeServe, CapsLockIsLockedAgainWhenTheTextsReplyComes) {
    ASSERT_EQ(send(R"({"op":"key","code":57})"), "ok");
    fresh();
    ASSERT_EQ(send(textCommand("aB")), "ok");
    const auto records = fresh();
    EXPECT_EQ(wayland_e2e::typedText(records), "aB") << describe(records);
    const auto states = only(records, {Kind::modifiers});
    ASSERT_FALSE(states.empty()) << describe(records);
    EXPECT_NE(states.back().locked & 2u, 0u) << "Caps Lock (Lock) is not locked\n"
                                             << describe(records);
    ASSERT_EQ(send(R"({"op":"key","code":57})"), "ok"); // as the session had it
}

// A stop in the middle of a drag lets the button go where the pointer is,
// then ends the agent by that signal.
TEST_F(KdeServe, AStopDuringADragLetsTheButtonGo) {
    testing::writeAll(agent, R"({"op":"drag","x1":100,"y1":100,"x2":700,"y2":400})" "\n");
    // Stopped once the button is down and the pointer has set out along the
    // path: a busy machine may take long to get there.
    const auto underway = [this] {
        const auto records = wayland_e2e::recorded(recorder);
        const auto pressed = std::find_if(records.begin(), records.end(),
                                          [](const auto& r) { return r.kind == Kind::button; });
        return std::any_of(pressed, records.end(),
                           [](const auto& r) { return r.kind == Kind::motion && r.x > 100; });
    };
    const double deadline = wayland_e2e::monotonicSeconds() + 30;
    while (!underway() && wayland_e2e::monotonicSeconds() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    kill(agent.pid, SIGTERM);
    const testing::Finished finished = testing::finish(agent);
    EXPECT_EQ(finished.signal, SIGTERM) << "exit code " << finished.exitCode;
    EXPECT_EQ(finished.err, "");
    const auto buttons = only(wayland_e2e::recorded(recorder), {Kind::button});
    ASSERT_EQ(buttons.size(), 2u) << describe(wayland_e2e::recorded(recorder));
    EXPECT_FALSE(buttons[1].pressed);
    EXPECT_GT(buttons[1].x, 100);
    EXPECT_LT(buttons[1].x, 700);
}

// --- text in the tests' text fields: a Qt text edit, a GTK 3 text view ---

// A text field of the tests' own, running natively on Wayland, and what it
// says, one JSON object a line (text_edit.py and text_view.py, twins).
struct TextField {
    const char* name;
    const char* script;
    const char* environment; // what makes the toolkit speak Wayland
};

void PrintTo(const TextField& field, std::ostream* out) { *out << field.name; }

class KdeText : public ::testing::TestWithParam<TextField> {
protected:
    void SetUp() override {
        REQUIRE_KWIN();
        edit = startInSession("/usr/bin/python3", {GetParam().script}, {GetParam().environment});
        // A toolkit starting beside a busy build may take long to show.
        ASSERT_TRUE(waitFor("focus", 60s).has_value()) << "the text field got no focus";
        // What an earlier test left in the selections, which a process of
        // their own keeps, is gone.
        ask("forget", "forgotten");
        agent = startAgent();
        ASSERT_EQ(testing::readLine(agent), "ready");
        // A user copies in a field that has had input: KWin 6 takes a new
        // selection only with the serial of an input event later than the
        // last change of the selections (which an earlier test's paste may
        // have made), and Qt offers its latest.
        ASSERT_EQ(send(agent, R"({"op":"click","x":640,"y":360})"), "ok");
    }
    void TearDown() override {
        finishAgent(agent);
        stop(edit);
    }
    // The next report that has the key, skipping the others.
    std::optional<nlohmann::json> waitFor(const std::string& key,
                                          std::chrono::seconds patience = 10s) {
        for (;;) {
            const std::string line = testing::readLine(edit, patience);
            if (line == "<timeout>" || line == "<eof>") return std::nullopt;
            nlohmann::json report = nlohmann::json::parse(line, nullptr, false);
            if (report.is_object() && report.contains(key)) return report;
        }
    }
    std::string ask(const std::string& command, const std::string& key) {
        testing::writeAll(edit, command + "\n");
        const auto report = waitFor(key);
        if (!report) return "<no answer>";
        const nlohmann::json& value = (*report)[key];
        return value.is_string() ? value.get<std::string>() : value.dump();
    }
    // What the field answers once it is what is expected, or after ten
    // seconds: a toolkit learns of a new selection in its own time, and may
    // answer from the one before it for a moment.
    std::string answerBecomes(const std::string& command, const std::string& key,
                              const std::string& expected) {
        std::string answer = ask(command, key);
        for (int i = 0; i < 200 && answer != expected; ++i) {
            std::this_thread::sleep_for(50ms);
            answer = ask(command, key);
        }
        return answer;
    }
    // The field's text once it is what is expected, or when it stops changing.
    std::string textBecomes(const std::string& expected) {
        std::string text;
        while (text != expected) {
            const auto report = waitFor("text");
            if (!report) break;
            text = (*report)["text"].get<std::string>();
        }
        return text;
    }
    Child edit, agent;
};

// The user's selections are the user's after every text, and after the
// agent has gone: a process of their own goes on serving them.
TEST_P(KdeText, TextOfEveryClassArrivesExactlyAndTheUsersSelectionsStay) {
    ask("copy \"the user's own \\u00e9 clipboard\"", "copied");
    ask("select \"the user's selection\"", "selected");
    const auto selectionsAreTheUsers = [this](const std::string& when) {
        EXPECT_EQ(answerBecomes("clipboard", "clipboard", "the user's own \u00e9 clipboard"),
                  "the user's own \u00e9 clipboard")
            << when;
        EXPECT_EQ(answerBecomes("primary", "primary", "the user's selection"),
                  "the user's selection")
            << when;
    };
    std::string expected;
    for (const TextCase& c : textCases()) {
        ASSERT_EQ(send(agent, textCommand(c.json)), "ok") << c.name;
        expected += c.typed;
        EXPECT_EQ(textBecomes(expected), expected) << c.name;
        selectionsAreTheUsers(c.name);
    }
    finishAgent(agent);
    selectionsAreTheUsers("after the agent's end");
}

// A stop while a long text is pasted ends the agent by its signal, with the
// user's selections back where they were.
TEST_P(KdeText, AStopWhilePastingPutsTheUsersSelectionsBack) {
    ask("copy \"kept\"", "copied");
    std::string s;
    for (int i = 0; i < 200; ++i) s += "a\u4e2d";
    testing::writeAll(agent, textCommand(s) + "\n");
    const auto report = waitFor("text"); // typing has begun
    ASSERT_TRUE(report.has_value());
    kill(agent.pid, SIGTERM);
    const testing::Finished finished = testing::finish(agent);
    EXPECT_EQ(finished.signal, SIGTERM) << "exit code " << finished.exitCode;
    EXPECT_EQ(finished.err, "");
    EXPECT_EQ(answerBecomes("clipboard", "clipboard", "kept"), "kept");
}

// An application that holds the clipboard and does not hand it over (its
// main loop stalled) gets no paste: the paste would lose what it holds.
TEST_P(KdeText, NoPasteWhileTheClipboardsOwnerDoesNotHandItOver) {
    ask("copy \"kept\"", "copied");
    ask("stall 6", "stalling");
    EXPECT_EQ(send(agent, textCommand("\u4e2d")), "err text cannot type character 1");
    EXPECT_EQ(answerBecomes("clipboard", "clipboard", "kept"), "kept");
}

// One paste may carry a few layout characters between two it lacks, never
// a control character: the text stops there, with what came before it typed.
TEST_P(KdeText, APasteStopsShortOfAControlCharacter) {
    ASSERT_EQ(send(agent, textCommand("\u4e2da\\u0001\u4e2d")), "err text cannot type character 3");
    EXPECT_EQ(textBecomes("\u4e2da"), "\u4e2da");
}

// A Caps Lock that the user locked (another client of KWin presses its key,
// as a keyboard would) changes no letter of a text: where KWin tells the
// agent the lock is locked, it is off while the text is typed; where KWin
// tells nothing (its emulated-input server), the letters are pasted. It is
// locked still for the keys after the text, which press their keys as they
// are.
TEST_P(KdeText, ALockedCapsLockChangesNoLetterOfAText) {
    const CapsLockedElsewhere locked;
    ASSERT_TRUE(locked.pressed) << "the other client could not lock Caps Lock";
    ASSERT_EQ(send(agent, textCommand("Hello aBéc")), "ok");
    EXPECT_EQ(textBecomes("Hello aBéc"), "Hello aBéc");
    ASSERT_EQ(send(agent, R"({"op":"key","code":0})"), "ok"); // the A key, still locked
    EXPECT_EQ(textBecomes("Hello aBécA"), "Hello aBécA");
}

// The selections offer after a paste what they offered before it, in the
// same formats: an empty clipboard (Qt clears only the clipboard for good)
// offers nothing, not the pasted text.
TEST_P(KdeText, TheSelectionsOfferWhatTheyOfferedBefore) {
    const std::string before = ask("formats", "formats");
    EXPECT_EQ(before.rfind("[[],", 0), 0u) << "the clipboard is not empty at first: " << before;
    ASSERT_EQ(send(agent, textCommand("\u4e2d")), "ok");
    EXPECT_EQ(textBecomes("\u4e2d"), "\u4e2d");
    EXPECT_EQ(answerBecomes("formats", "formats", before), before);
}

INSTANTIATE_TEST_SUITE_P(Fields, KdeText,
                         ::testing::Values(TextField{"Qt", KESTRUM_TEXT_FIELDS "/text_edit.py",
                                                     "QT_QPA_PLATFORM=wayland"},
                                           TextField{"GTK", KESTRUM_TEXT_FIELDS "/text_view.py",
                                                     "GDK_BACKEND=wayland"}),
                         testing::caseName);

// --- text in foot, a real terminal, running cat into a file ---

class KdeTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_KWIN();
        scratch = makeFolder();
        ASSERT_FALSE(scratch.empty());
        file = scratch + "/typed";
        terminal = startInSession(
            FOOT_PROGRAM, {"sh", "-c", "stty -icanon -echo -isig -iexten -ixon; exec cat > " + file},
            {"HOME=" + scratch, "LD_PRELOAD=" KESTRUM_OUTPUT_SIZE_FIX});
        agent = startAgent();
        ASSERT_EQ(testing::readLine(agent), "ready");
        // Typed until it arrives: then foot has the focus and cat reads.
        for (int i = 0; i < 30 && contents().find('+') == std::string::npos; ++i) {
            send(agent, textCommand("+"));
            for (int j = 0; j < 10 && contents().find('+') == std::string::npos; ++j) {
                std::this_thread::sleep_for(100ms);
            }
        }
        ASSERT_NE(contents().find('+'), std::string::npos) << "foot never received a key";
        // A probe still on its way on a busy machine would count as typed.
        start = contents().size();
        for (int quiet = 0; quiet < 5;) {
            std::this_thread::sleep_for(100ms);
            const std::size_t now = contents().size();
            quiet = now == start ? quiet + 1 : 0;
            start = now;
        }
    }
    void TearDown() override {
        finishAgent(agent);
        stop(terminal);
        removeFolder(scratch);
    }
    std::string contents() {
        std::ifstream in(file, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // What cat wrote since the probe, once it has as many bytes as expected
    // or ten seconds have passed.
    std::string typedSince(std::size_t bytes) {
        for (int i = 0; i < 330 && contents().size() < start + bytes; ++i) {
            std::this_thread::sleep_for(30ms);
        }
        const std::string all = contents();
        return all.substr(std::min(start, all.size()));
    }
    std::string scratch, file;
    Child terminal, agent;
    std::size_t start = 0;
};

TEST_F(KdeTerminal, FootReceivesExactlyTheCharactersOfEveryClass) {
    std::string expected;
    for (const TextCase& c : textCases()) {
        ASSERT_EQ(send(agent, textCommand(c.json)), "ok") << c.name;
        expected += c.typed;
        EXPECT_EQ(typedSince(expected.size()), expected) << c.name;
    }
}

// Under a Caps Lock the user locked, the letters arrive as they are in the
// text, in a terminal too.
TEST_F(KdeTerminal, FootReceivesTheLettersOfATextAsTheyAreUnderALockedCapsLock) {
    const CapsLockedElsewhere locked;
    ASSERT_TRUE(locked.pressed) << "the other client could not lock Caps Lock";
    ASSERT_EQ(send(agent, textCommand("Hello World 1")), "ok");
    EXPECT_EQ(typedSince(13), "Hello World 1");
}

// --- the authorisation by a .desktop file ---

// KWin with its permission checks on offers its fake input only to the
// program whose absolute path a .desktop file names with the interface in
// X-KDE-Wayland-Interfaces: the one `cmake --install` puts beside the
// installed executable. A copy of the same executable elsewhere is refused
// it; KWin 6 lets the copy in through its emulated-input server, which
// tells no lock states, and the agent takes that route only where the fake
// input is refused (KESTRUM_DEBUG says so). Both agents ask KWin's own bus.
TEST(KdeAuthorisation, TheInstalledDesktopFileAuthorisesTheInstalledAgentAlone) {
    REQUIRE_KWIN();
    const std::string prefix = makeFolder();
    ASSERT_FALSE(prefix.empty());
    const testing::Finished installed = testing::runChild(
        CMAKE_COMMAND, {"--install", KESTRUM_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    const std::string copy = prefix + "/elsewhere";
    ASSERT_EQ(std::system(("cp '" + prefix + "/bin/kestrum' '" + copy + "'").c_str()), 0);
    Kwin kwin = startKwin({.dataFolders = {prefix + "/share"}, .permissionChecks = true, .folder = {}});
    ASSERT_FALSE(kwin.socket.empty()) << "the second KWin did not start";
    const std::string onKwinsBus = "DBUS_SESSION_BUS_ADDRESS=" + kwin.bus;
    const std::string refusedFakeInput =
        "kestrum: KWin does not offer its fake input to this program: a .desktop file whose "
        "Exec is this executable's path, with "
        "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input, authorises it\n";
    const std::string emulatedInput =
        "kestrum: KWin does not offer its fake input to this program: its emulated-input "
        "server, which tells no lock states, is used, and a text's letters are pasted\n";
    const struct {
        std::string program;
        const char* status;
        std::string debug; // what KESTRUM_DEBUG=1 has it say
    } cases[] = {
        {prefix + "/bin/kestrum", R"({"accessibility":true,)", ""},
        {copy, KESTRUM_HAVE_EI ? R"({"accessibility":true,)" : R"({"accessibility":false,)",
         KESTRUM_HAVE_EI ? emulatedInput : refusedFakeInput},
    };
    for (const auto& c : cases) {
        Child agent =
            startInSession(c.program, {"status"}, {"KESTRUM_BACKEND=", onKwinsBus}, kwin.socket);
        const testing::Finished finished = testing::finish(agent);
        EXPECT_EQ(finished.out.rfind(c.status, 0), 0u) << c.program << ": " << finished.out;
        EXPECT_EQ(finished.err, "") << c.program;
        Child asked = startInSession(c.program, {"status"},
                                     {"KESTRUM_BACKEND=kde", "KESTRUM_DEBUG=1", onKwinsBus},
                                     kwin.socket);
        EXPECT_EQ(testing::finish(asked).err, c.debug) << c.program;
    }
    stopKwin(kwin);
    removeFolder(prefix);
}

// A KWin of its own socket, with its permission checks on, beside the
// session's: the KWin on the session bus is the other one, whose
// emulated-input server would drive the wrong desktop, so the agent that
// WAYLAND_DISPLAY points at the first has no way in.
TEST(KdeNested, TheSessionBusKwinDoesNotStandInForTheDisplaysOwn) {
    REQUIRE_KWIN();
    Kwin kwin = startKwin({.dataFolders = {}, .permissionChecks = true, .folder = {}});
    ASSERT_FALSE(kwin.socket.empty()) << "the second KWin did not start";
    for (const char* backend : {"", "kde"}) {
        Child agent = startInSession(KESTRUM_BINARY, {"status"}, {std::string("KESTRUM_BACKEND=") + backend},
                                     kwin.socket);
        const testing::Finished finished = testing::finish(agent);
        EXPECT_EQ(finished.out.rfind(R"({"accessibility":false,)", 0), 0u)
            << backend << ": " << finished.out;
        EXPECT_EQ(finished.exitCode, 0) << backend;
        EXPECT_EQ(finished.err, "") << backend;
    }
    stopKwin(kwin);
}

// --- KWin going away ---

// While KWin is gone every command but ping answers "err accessibility";
// once a KWin answers on the socket again the agent drives it, without a
// restart of its own: through the fake input KWin offers it, and on KWin 6
// through the emulated-input server where KWin offers it no fake input.
// The session bus stays, as a session's does, and KWin comes back on it.
TEST(KdeRestart, TheAgentFollowsKwinAcrossARestart) {
    REQUIRE_KWIN();
    std::vector<bool> checks = {false};
    if (KESTRUM_HAVE_EI) checks.push_back(true);
    for (const bool permissionChecks : checks) {
        SCOPED_TRACE(permissionChecks ? "emulated input" : "fake input");
        Kwin kwin = startKwin({.dataFolders = {}, .permissionChecks = permissionChecks, .folder = {}});
        ASSERT_FALSE(kwin.socket.empty()) << "the second KWin did not start";
        const std::string socket = kwin.socket;
        Child agent = startInSession(KESTRUM_BINARY, {"serve"},
                                     {"KESTRUM_BACKEND=", "DBUS_SESSION_BUS_ADDRESS=" + kwin.bus},
                                     socket);
        ASSERT_EQ(testing::readLine(agent), "ready");
        const std::string move = R"({"op":"move","x":10,"y":10})";
        EXPECT_EQ(send(agent, move), "ok");
        stopKwin(kwin, true);
        EXPECT_EQ(send(agent, move), "err accessibility");
        EXPECT_EQ(send(agent, R"({"op":"ping"})"), "ok");
        kwin = startKwin({.dataFolders = {}, .permissionChecks = permissionChecks, .folder = kwin.folder});
        ASSERT_EQ(kwin.socket, socket) << "the KWin after it did not start";
        EXPECT_EQ(send(agent, move), "ok");
        EXPECT_EQ(send(agent, textCommand("1")), "ok");
        finishAgent(agent);
        stopKwin(kwin);
    }
}

} // namespace
} // namespace kestrum::kde_e2e
