// `kestrum serve` driving a private headless sway, checked by Wayland clients:
// the tests' own recorder, which translates keys through the keymap it
// received, and foot running cat into a file. Every op, the character
// classes, modifiers, wheel directions, a drag's path and timing, clamping
// to the layout, stop signals mid-action and a compositor that goes away.
#include <gtest/gtest.h>

#include "e2e/wayland/recorder.h"
#include "e2e/wayland/sway.h"
#include "support/child.h"
#include "support/focus_probe.h"
#include "support/utf8.h"

#include <linux/input-event-codes.h>
#include <virtual-keyboard-unstable-v1-client.h>
#include <wayland-client.h>

#include <dirent.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrum::wayland_e2e {
namespace {

using namespace std::chrono_literals;
using kestrum::testing::Child;

// The suite's sway shows one output of this size at the origin.
constexpr int width = 1280, height = 720;
// Event time stamps are whole milliseconds, so a pause of n ms may show as n - 1.
constexpr std::uint32_t slack = 1;
constexpr std::uint32_t shift = 1, control = 4, alt = 8, super = 64;

// Without sway the tests are skipped, except in CI, where a compositor that
// does not start is a failure.
#define REQUIRE_SWAY(display)                                                             \
    do {                                                                                  \
        if ((display).empty()) {                                                          \
            const char* ci = std::getenv("CI");                                           \
            if (ci != nullptr && std::string(ci) == "true") FAIL() << "sway did not start"; \
            GTEST_SKIP() << "sway did not start: no compositor to test against";          \
        }                                                                                 \
    } while (false)

Child startAgent(const std::string& display) {
    // KESTRUM_BACKEND left empty: the agent finds the Wayland session itself.
    return kestrum::testing::startChild(KESTRUM_BINARY, {"serve"},
                                        {"WAYLAND_DISPLAY=" + display, "KESTRUM_BACKEND="});
}

std::string send(Child& agent, const std::string& command) {
    kestrum::testing::writeAll(agent, command + "\n");
    return kestrum::testing::readLine(agent);
}

std::string textCommand(const std::string& s) { return R"({"op":"text","s":")" + s + "\"}"; }

using testing::utf8;

// The character classes: what the command carries (JSON) and the UTF-8 that
// must arrive, with a line break arriving as the Return key's carriage return.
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
        {"line breaks and tabs", "a\\tb\\nc\\r\\nd", "a\tb\rc\rd"},
    };
}

class WaylandServe : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SWAY(suiteDisplay());
        // The agent's keyboard is the seat's only one: the recorder's focus
        // comes with it.
        agent = startAgent(suiteDisplay());
        ASSERT_EQ(kestrum::testing::readLine(agent), "ready");
        ASSERT_TRUE(startRecording(recorder, suiteDisplay())) << "the recorder got no focus";
    }
    void TearDown() override {
        if (agent.pid < 0) return;
        const auto finished = kestrum::testing::finish(agent);
        EXPECT_EQ(finished.exitCode, 0);
        EXPECT_EQ(finished.err, "");
        EXPECT_EQ(heldNow(recorder), "") << "left held";
    }
    std::string send(const std::string& command) { return wayland_e2e::send(agent, command); }
    // The records since the last call.
    std::vector<Record> fresh() {
        std::vector<Record> all = recorded(recorder);
        std::vector<Record> since(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return since;
    }
    Recorder recorder;
    Child agent;
    std::size_t seen = 0;
};

TEST_F(WaylandServe, MoveLandsOnThePointRoundedAndStaysInsideTheLayout) {
    const struct {
        const char* command;
        double x, y;
    } cases[] = {
        {R"({"op":"move","x":123.4,"y":56.6})", 123, 57},
        {R"({"op":"move","x":300.5,"y":0})", 301, 0},
        {R"({"op":"move","x":-50,"y":1e300})", 0, height - 1},
        {R"({"op":"move","x":5000,"y":300})", width - 1, 300},
        {R"({"op":"move","x":640,"y":-1})", 640, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(send(c.command), "ok");
        // "ok" means the compositor has it: the client hears of it at once.
        const auto motions = only(fresh(), {Kind::motion});
        ASSERT_FALSE(motions.empty()) << c.command;
        EXPECT_EQ(motions.back().x, c.x) << c.command;
        EXPECT_EQ(motions.back().y, c.y) << c.command;
    }
}

TEST_F(WaylandServe, ClickPressesItsButtonCountTimesSixtyMillisecondsApart) {
    const struct {
        const char* name;
        std::uint32_t code;
    } buttons[] = {{"left", BTN_LEFT}, {"middle", BTN_MIDDLE}, {"right", BTN_RIGHT}};
    for (const auto& button : buttons) {
        for (int count = 1; count <= 3; ++count) {
            const int x = 100 * count, y = button.code - BTN_LEFT + 50;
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
                EXPECT_EQ(down.x, x);
                EXPECT_EQ(down.y, y);
                if (i > 0) {
                    EXPECT_GE(down.time - events[2 * i - 1].time, 60 - slack)
                        << button.name << " click " << i + 1 << " of " << count;
                }
            }
        }
    }
}

TEST_F(WaylandServe, DragPressesAtTheStartStepsAlongTheLineAndReleasesAtTheEnd) {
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
// down and right for positive values, one discrete step of 15 per line.
TEST_F(WaylandServe, ScrollTurnsTheWheelOneStepPerLineInEitherDirectionOfEitherAxis) {
    constexpr std::uint32_t vertical = WL_POINTER_AXIS_VERTICAL_SCROLL;
    constexpr std::uint32_t horizontal = WL_POINTER_AXIS_HORIZONTAL_SCROLL;
    const struct {
        const char* command;
        std::vector<std::pair<std::uint32_t, std::int32_t>> axes; // axis, discrete steps
    } cases[] = {
        {R"({"op":"scroll","dy":3})", {{vertical, -3}}},
        {R"({"op":"scroll","dy":-2})", {{vertical, 2}}},
        {R"({"op":"scroll","dx":2})", {{horizontal, -2}}},
        {R"({"op":"scroll","dx":-1})", {{horizontal, 1}}},
        {R"({"op":"scroll","dx":1,"dy":-1,"count":2,"x":200,"y":150})",
         {{vertical, 1}, {horizontal, -1}, {vertical, 1}, {horizontal, -1}}},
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
            EXPECT_EQ(axes[i].discrete, c.axes[i].second) << c.command;
            EXPECT_EQ(axes[i].value, 15.0 * c.axes[i].second) << c.command;
        }
    }
    // The last command moved there first, then its two wheel events 12 ms apart.
    const auto all = recorded(recorder);
    const auto motions = only(all, {Kind::motion});
    EXPECT_EQ(std::make_pair(motions.back().x, motions.back().y), std::make_pair(200.0, 150.0));
    const auto axes = only(all, {Kind::axis});
    EXPECT_GE(axes[axes.size() - 2].time - axes[axes.size() - 3].time, 12 - slack);
}

TEST_F(WaylandServe, KeyHoldsTheModifiersOfItsFlagsAroundTheKey) {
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
        // The Shift key itself, once: as with a physical key, the state
        // changes after its own press.
        {56, 0x20000, {}, 0, {XKB_KEY_Shift_L}},
        {83, 0, {}, 0, {XKB_KEY_KP_1}},             // a keypad digit types its digit
        {63, 0, {}, 0, {}},                          // Function: no such key here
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
            const Record& press = keys[c.modifiers.size()];
            EXPECT_EQ(press.depressed, c.state) << "code " << c.code << " flags " << c.flags;
        }
        if (c.code == 83 && !keys.empty()) {
            EXPECT_EQ(keys[0].text, "1");
        }
        EXPECT_EQ(heldNow(recorder), "") << "code " << c.code << " flags " << c.flags;
    }
}

TEST_F(WaylandServe, TextArrivesAsItsCharactersInEveryClass) {
    for (const TextCase& c : textCases()) {
        ASSERT_EQ(send(textCommand(c.json)), "ok") << c.name;
        const auto records = fresh();
        EXPECT_EQ(typedText(records), c.typed) << c.name << "\n" << describe(records);
    }
}

// More new characters than the keymap has spare levels, each typed twice
// and some again later: every one arrives, and no keycode the client saw
// pressed changes its meaning within a second of the press.
TEST_F(WaylandServe, TextWithMoreNewCharactersThanSpareLevelsArrivesWhole) {
    std::string s;
    for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c) s += utf8(c) + utf8(c);
    s += utf8(0x4E00) + utf8(0x4E01);
    ASSERT_EQ(send(textCommand(s)), "ok");
    const auto records = fresh();
    EXPECT_EQ(typedText(records), s);
    EXPECT_EQ(reboundTooSoon(recorder, recorded(recorder), 0.95), "");
}

// The borrowed characters stay bound while commands keep coming and go back
// once the agent has been idle a second.
TEST_F(WaylandServe, TheLayoutComesBackWhenTheAgentIsIdle) {
    ASSERT_EQ(send(textCommand("\u4e2d")), "ok");
    EXPECT_TRUE(latestKeymapTypes(recorder, 0x1004E2D));
    fresh();
    // One upload binds the new character; the one bound before stays.
    ASSERT_EQ(send(textCommand("\u4e2d\u00e9")), "ok");
    const auto second = fresh();
    EXPECT_EQ(only(second, {Kind::keymap}).size(), 1u) << describe(second);
    const auto keys = only(second, {Kind::key});
    ASSERT_EQ(keys.size(), 4u) << describe(second);
    EXPECT_EQ(keys[0].keysym, 0x1004E2Du);
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(latestKeymapTypes(recorder, 0x1004E2D)) << "the keymap was not put back";
    ASSERT_EQ(send(textCommand("\u4e2dx")), "ok");
    EXPECT_EQ(typedText(fresh()), "\u4e2dx");
}

// --- the seat's layout, and a keymap that cannot be sent ---

// A virtual keyboard of the test's own with a layout of its own: when it
// types, the compositor hands every client its keymap as the seat's.
struct OtherKeyboard {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    ~OtherKeyboard() {
        if (keyboard != nullptr) zwp_virtual_keyboard_v1_destroy(keyboard);
        if (manager != nullptr) zwp_virtual_keyboard_manager_v1_destroy(manager);
        if (seat != nullptr) wl_seat_destroy(seat);
        if (registry != nullptr) wl_registry_destroy(registry);
        if (display != nullptr) wl_display_disconnect(display);
    }
};

void otherGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                 std::uint32_t) {
    auto* other = static_cast<OtherKeyboard*>(data);
    const std::string offered = interface;
    if (offered == wl_seat_interface.name && other->seat == nullptr) {
        other->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (offered == zwp_virtual_keyboard_manager_v1_interface.name) {
        other->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}
void otherGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener otherRegistry{otherGlobal, otherGlobalRemove};

bool typeWithLayout(OtherKeyboard& other, const std::string& display, const char* layout) {
    other.display = wl_display_connect(display.c_str());
    if (other.display == nullptr) return false;
    other.registry = wl_display_get_registry(other.display);
    wl_registry_add_listener(other.registry, &otherRegistry, &other);
    wl_display_roundtrip(other.display);
    if (other.seat == nullptr || other.manager == nullptr) return false;
    other.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(other.manager, other.seat);
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const std::size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("other-keymap", MFD_CLOEXEC);
    const bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    if (!written) return false;
    zwp_virtual_keyboard_v1_keymap(other.keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(size));
    close(fd);
    // Shift, pressed and released: it types nothing, and the seat takes the
    // keyboard up.
    zwp_virtual_keyboard_v1_key(other.keyboard, 0, KEY_LEFTSHIFT, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(other.keyboard, 1, KEY_LEFTSHIFT, WL_KEYBOARD_KEY_STATE_RELEASED);
    return wl_display_roundtrip(other.display) >= 0;
}

// The key at the place of the US layout's Z types the German layout's y
// once a German keyboard has typed, and so do the characters of the
// German layout's own keys.
TEST_F(WaylandServe, ALayoutTheSeatTakesUpLaterIsFollowed) {
    ASSERT_EQ(send(R"({"op":"key","code":6})"), "ok");
    EXPECT_EQ(typedText(fresh()), "z");
    OtherKeyboard german;
    ASSERT_TRUE(typeWithLayout(german, suiteDisplay(), "de"));
    sync(recorder);
    fresh();
    ASSERT_EQ(send(R"({"op":"key","code":6})"), "ok");
    EXPECT_EQ(typedText(fresh()), "y");
    ASSERT_EQ(send(textCommand("\u00f6\u00df")), "ok");
    const auto records = fresh();
    EXPECT_EQ(typedText(records), "\u00f6\u00df");
    EXPECT_TRUE(only(records, {Kind::keymap}).empty()) << "the German keys were borrowed\n"
                                                        << describe(records);
}

// The lowest descriptor the agent has free: where its next one would go.
rlim_t lowestFreeDescriptor(int pid) {
    std::vector<bool> used(4096);
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const long fd = std::strtol(entry->d_name, nullptr, 10);
            if (entry->d_name[0] != '.' && fd >= 0 && fd < 4096) used[static_cast<std::size_t>(fd)] = true;
        }
        closedir(dir);
    }
    rlim_t free = 0;
    while (free < used.size() && used[free]) ++free;
    return free;
}

// With no descriptor left for a keymap, a character the layout lacks cannot
// be typed: the reply says which, nothing after it is typed, and the
// layout's own characters still are.
TEST_F(WaylandServe, AKeymapThatCannotBeSentIsNeverOk) {
    ASSERT_EQ(send(textCommand("a")), "ok");
    fresh();
    rlimit before{};
    ASSERT_EQ(prlimit(agent.pid, RLIMIT_NOFILE, nullptr, &before), 0);
    const rlimit none{lowestFreeDescriptor(agent.pid), before.rlim_max};
    ASSERT_EQ(prlimit(agent.pid, RLIMIT_NOFILE, &none, nullptr), 0);
    EXPECT_EQ(send(textCommand("ab\u4e2dcd")), "err text cannot type character 3");
    EXPECT_EQ(typedText(fresh()), "ab");
    EXPECT_EQ(send(textCommand("cd")), "ok");
    EXPECT_EQ(typedText(fresh()), "cd");
    ASSERT_EQ(prlimit(agent.pid, RLIMIT_NOFILE, &before, nullptr), 0);
    EXPECT_EQ(send(textCommand("\u4e2d")), "ok");
    EXPECT_EQ(typedText(fresh()), "\u4e2d");
}

// --- foot, a real terminal, running cat into a file ---

class WaylandTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SWAY(suiteDisplay());
        char folder[] = "/tmp/kestrum-foot-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        scratch = folder;
        file = scratch + "/typed";
        terminal = kestrum::testing::startChild(
            FOOT_PROGRAM,
            {"sh", "-c", "stty -icanon -echo -isig -iexten -ixon; exec cat > " + file},
            {"WAYLAND_DISPLAY=" + suiteDisplay(), "XDG_RUNTIME_DIR=" + scratch});
        agent = startAgent(suiteDisplay());
        ASSERT_EQ(kestrum::testing::readLine(agent), "ready");
        start = kestrum::testing::settleFocus(
            [&](const std::string& text) { return send(agent, textCommand(text)) == "ok"; },
            [&] { return contents(); });
        ASSERT_NE(start, std::string::npos) << "foot never received a key";
    }
    void TearDown() override {
        if (agent.pid > 0) {
            const auto finished = kestrum::testing::finish(agent);
            EXPECT_EQ(finished.exitCode, 0);
            EXPECT_EQ(finished.err, "");
        }
        if (terminal.pid > 0) {
            kill(terminal.pid, SIGTERM);
            kestrum::testing::finish(terminal);
        }
        if (!scratch.empty()) std::system(("rm -rf " + scratch).c_str());
    }
    std::string contents() {
        std::ifstream in(file, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // What cat wrote since the probe, once it has as many bytes as expected
    // or a few seconds have passed.
    std::string typedSince(std::size_t bytes) {
        for (int i = 0; i < 100 && contents().size() < start + bytes; ++i) {
            std::this_thread::sleep_for(30ms);
        }
        const std::string all = contents();
        return all.substr(std::min(start, all.size()));
    }
    std::string scratch, file;
    Child terminal, agent;
    std::size_t start = 0;
};

TEST_F(WaylandTerminal, FootReceivesExactlyTheCharactersOfEveryClass) {
    std::string expected;
    for (const TextCase& c : textCases()) {
        ASSERT_EQ(send(agent, textCommand(c.json)), "ok") << c.name;
        std::string typed = c.typed;
        for (char& ch : typed) ch = ch == '\r' ? '\n' : ch; // the terminal's own translation
        expected += typed;
        EXPECT_EQ(typedSince(expected.size()), expected) << c.name;
    }
}

// --- stop signals ---

class WaylandStop : public WaylandServe {
protected:
    // Stops the agent with SIGTERM and checks that SIGTERM is what ended it.
    void terminate() {
        ::kill(agent.pid, SIGTERM);
        const auto finished = kestrum::testing::finish(agent);
        EXPECT_EQ(finished.signal, SIGTERM) << "exit code " << finished.exitCode;
        EXPECT_EQ(finished.err, "");
        agent = Child{};
        EXPECT_EQ(heldNow(recorder), "") << "left held";
    }
};

TEST_F(WaylandStop, DuringADragTheButtonComesUpWhereThePointerWas) {
    kestrum::testing::writeAll(agent, R"({"op":"drag","x1":100,"y1":100,"x2":700,"y2":400})" "\n");
    const double deadline = monotonicSeconds() + 5;
    while (only(recorded(recorder), {Kind::button}).empty() && monotonicSeconds() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(80ms); // a few steps along the path
    terminate();
    const auto buttons = only(recorded(recorder), {Kind::button});
    ASSERT_EQ(buttons.size(), 2u) << describe(recorded(recorder));
    EXPECT_FALSE(buttons[1].pressed);
    EXPECT_GT(buttons[1].x, 100);
    EXPECT_LT(buttons[1].x, 700);
}

TEST_F(WaylandStop, WhileTypingNewCharactersTheLayoutIsPutBack) {
    std::string s;
    for (char32_t c = 0x4E00; c < 0x4E00 + 200; ++c) s += utf8(c);
    kestrum::testing::writeAll(agent, textCommand(s) + "\n");
    for (int i = 0; i < 500 && typedText(recorded(recorder)).empty(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(typedText(recorded(recorder)).empty()) << "nothing typed before the stop";
    terminate();
    for (char32_t c = 0x4E00; c < 0x4E00 + 200; ++c) {
        ASSERT_FALSE(latestKeymapTypes(recorder, 0x1000000 + c)) << "still bound: " << utf8(c);
    }
}

// --- the compositor goes away and comes back ---

TEST(WaylandRestart, AccessibilityFollowsTheCompositorAcrossARestart) {
    Sway sway = startSway();
    REQUIRE_SWAY(sway.display);
    Child agent = startAgent(sway.display);
    ASSERT_EQ(kestrum::testing::readLine(agent), "ready");
    EXPECT_EQ(send(agent, R"({"op":"move","x":10,"y":20})"), "ok");
    EXPECT_EQ(send(agent, textCommand("\u4e2d")), "ok");

    stopSway(sway);
    EXPECT_EQ(send(agent, R"({"op":"move","x":30,"y":40})"), "err accessibility");
    EXPECT_EQ(send(agent, R"({"op":"ping"})"), "ok");
    EXPECT_EQ(send(agent, textCommand("x")), "err accessibility");

    // On the same socket, in the same folder, which the first removes.
    const Sway again = startSway(sway.folder);
    ASSERT_GT(again.pid, 0) << "sway did not start again";
    EXPECT_EQ(send(agent, R"({"op":"move","x":50,"y":60})"), "ok");
    Recorder recorder;
    ASSERT_TRUE(startRecording(recorder, again.display));
    EXPECT_EQ(send(agent, R"({"op":"move","x":50,"y":60})"), "ok");
    EXPECT_EQ(send(agent, textCommand("a\u4e2d")), "ok");
    const auto records = recorded(recorder);
    EXPECT_EQ(typedText(records), "a\u4e2d") << describe(records);
    const auto motions = only(records, {Kind::motion});
    ASSERT_FALSE(motions.empty());
    EXPECT_EQ(std::make_pair(motions.back().x, motions.back().y), std::make_pair(50.0, 60.0));

    const auto finished = kestrum::testing::finish(agent);
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.err, "");
    stopRecording(recorder);
}

// A compositor that stops answering (SIGSTOP) is given up on within the
// time allowed, whether the agent is starting or in the middle of a
// command, and driven again once it answers.
TEST(WaylandStopped, AStoppedCompositorIsGivenUpOnAndDrivenOnceItAnswers) {
    Sway sway = startSway();
    REQUIRE_SWAY(sway.display);
    const auto sendWithin = [](Child& agent, const std::string& command) {
        kestrum::testing::writeAll(agent, command + "\n");
        return kestrum::testing::readLine(agent, 10s);
    };
    // Sends the command until it is answered "ok", for as long as a
    // compositor that runs again may take to answer a new connection.
    const auto untilOk = [&](Child& agent, const std::string& command) {
        std::string reply;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while ((reply = sendWithin(agent, command)) != "ok" &&
               std::chrono::steady_clock::now() < deadline) {
        }
        return reply;
    };

    ASSERT_EQ(kill(sway.pid, SIGSTOP), 0);
    Child agent = kestrum::testing::startChild(
        KESTRUM_BINARY, {"serve"},
        {"WAYLAND_DISPLAY=" + sway.display, "KESTRUM_BACKEND=wayland", "KESTRUM_DEBUG=1"});
    EXPECT_EQ(kestrum::testing::readLine(agent, 10s), "ready");
    EXPECT_EQ(sendWithin(agent, R"({"op":"move","x":10,"y":20})"), "err accessibility");
    ASSERT_EQ(kill(sway.pid, SIGCONT), 0);
    EXPECT_EQ(untilOk(agent, R"({"op":"move","x":10,"y":20})"), "ok");

    // Stopped between commands: the command's events go unanswered.
    ASSERT_EQ(kill(sway.pid, SIGSTOP), 0);
    EXPECT_EQ(sendWithin(agent, R"({"op":"move","x":30,"y":40})"), "err post failed");
    EXPECT_EQ(sendWithin(agent, R"({"op":"move","x":30,"y":40})"), "err accessibility");
    ASSERT_EQ(kill(sway.pid, SIGCONT), 0);
    EXPECT_EQ(untilOk(agent, R"({"op":"move","x":50,"y":60})"), "ok");
    Recorder recorder;
    ASSERT_TRUE(startRecording(recorder, sway.display));
    EXPECT_EQ(sendWithin(agent, textCommand("a\u4e2d")), "ok");
    EXPECT_EQ(typedText(recorded(recorder)), "a\u4e2d");

    const auto finished = kestrum::testing::finish(agent);
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.err, "kestrum: the compositor at " + sway.display +
                                " has not answered in 2 s (stopped or hung?)\n");
    stopRecording(recorder);
}

// --- status ---

TEST(WaylandStatus, ACompositorWithTheDevicesGrantsInputAndScreen) {
    REQUIRE_SWAY(suiteDisplay());
    const auto finished = kestrum::testing::runChild(
        KESTRUM_BINARY, {"status"}, {}, {"WAYLAND_DISPLAY=" + suiteDisplay(), "KESTRUM_BACKEND="});
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_NE(finished.out.find("\"accessibility\":true"), std::string::npos) << finished.out;
    EXPECT_NE(finished.out.find("\"screen\":true"), std::string::npos) << finished.out;
    EXPECT_EQ(finished.err, "");
}

TEST(WaylandStatus, WithoutACompositorNothingIsGrantedAndNothingIsSaid) {
    const auto finished = kestrum::testing::runChild(
        KESTRUM_BINARY, {"status"}, {},
        {"WAYLAND_DISPLAY=/nonexistent/wayland-0", "KESTRUM_BACKEND=wayland"});
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_NE(finished.out.find("\"accessibility\":false"), std::string::npos) << finished.out;
    EXPECT_NE(finished.out.find("\"screen\":false"), std::string::npos) << finished.out;
    EXPECT_EQ(finished.err, "");
}

// libwayland traces every message and xkbcommon logs as its context is made
// when their debugging variables ask for it, on standard error; a layout
// folder that is not there made xkbcommon complain as well. None of it
// reaches the agent's standard error, text with borrowed characters
// included.
TEST(WaylandStatus, TheLibrariesDebuggingVariablesPutNothingOnStandardError) {
    REQUIRE_SWAY(suiteDisplay());
    const std::vector<std::vector<std::string>> environments{
        {"WAYLAND_DEBUG=1", "XKB_LOG_LEVEL=debug", "XKB_LOG_VERBOSITY=10"},
        {"XKB_CONFIG_ROOT=/nonexistent/xkb", "XKB_LOG_LEVEL=debug"},
    };
    for (std::vector<std::string> environment : environments) {
        SCOPED_TRACE(environment.front());
        environment.push_back("WAYLAND_DISPLAY=" + suiteDisplay());
        environment.push_back("KESTRUM_BACKEND=");
        const auto finished = kestrum::testing::runChild(
            KESTRUM_BINARY, {"serve"}, textCommand("\u4e2d") + "\n", environment);
        EXPECT_EQ(finished.exitCode, 0);
        EXPECT_EQ(finished.err, "");
        EXPECT_EQ(finished.out.substr(0, 6), "ready\n");
    }
}

} // namespace
} // namespace kestrum::wayland_e2e
