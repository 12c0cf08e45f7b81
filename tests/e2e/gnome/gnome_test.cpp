// `kestrum serve` driving a private headless mutter through its
// remote-desktop interface, checked by a full-screen GTK 3 text view that
// logs what it received and by foot running cat into a file. The agent is
// never told which desktop it is on: it finds mutter itself.
#include <gtest/gtest.h>

#include "e2e/gnome/session.h"
#include "support/child.h"
#include "support/focus_probe.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace kestrum::gnome_e2e {
namespace {

using namespace std::chrono_literals;
using kestrum::testing::Child;
using nlohmann::json;

// Without mutter the tests are skipped, except in CI, where a missing
// session is a failure.
#define REQUIRE_SESSION()                                                                 \
    do {                                                                                  \
        if (!sessionWhy().empty()) {                                                      \
            const char* ci = std::getenv("CI");                                           \
            if (ci != nullptr && std::string(ci) == "true") FAIL() << sessionWhy();       \
            GTEST_SKIP() << sessionWhy();                                                 \
        }                                                                                 \
    } while (false)

Session& suiteSession() {
    static Session session;
    return session;
}

std::string& sessionWhy() {
    static std::string why;
    return why;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string send(Child& agent, const std::string& command) {
    kestrum::testing::writeAll(agent, command + "\n");
    return kestrum::testing::readLine(agent);
}

std::string textCommand(const std::string& s) { return json{{"op", "text"}, {"s", s}}.dump(); }

// The GTK 3 view: its log of events, and its clipboard commands.
struct View {
    Child process;
    std::string log;
    std::size_t seen = 0; // records already returned by fresh()

    std::vector<json> records() {
        std::vector<json> all;
        std::istringstream lines(readFile(log));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) all.push_back(json::parse(line));
        }
        return all;
    }
    // The records since the last call, once `enough` says they are all
    // there or `within` has passed.
    template <typename Enough>
    std::vector<json> fresh(Enough enough, std::chrono::milliseconds within = 3s) {
        std::vector<json> since;
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            const std::vector<json> all = records();
            since.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())),
                         all.end());
            if (enough(since) || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(30ms);
        }
        seen += since.size();
        return since;
    }
    std::string ask(const std::string& command) {
        kestrum::testing::writeAll(process, command + "\n");
        return kestrum::testing::readLine(process, 10s);
    }
};

std::vector<json> only(const std::vector<json>& records, const std::string& kind) {
    std::vector<json> kept;
    for (const json& record : records) {
        if (record["kind"] == kind) kept.push_back(record);
    }
    return kept;
}

std::string typed(const std::vector<json>& records) {
    std::string text;
    for (const json& record : only(records, "text")) text += record["s"].get<std::string>();
    return text;
}

std::size_t countOf(const std::vector<json>& records, const std::string& kind) {
    return only(records, kind).size();
}

// Python and GTK start slowly on a busy machine: the view's first record may
// take far longer than any event does.
bool showed(View& view) {
    return countOf(view.fresh([](const auto& r) { return countOf(r, "ready") > 0; }, 60s),
                   "ready") == 1;
}

// Moves to a pixel near the corner of the view (whose monitor lies `left`
// pixels from the layout's edge) until the view reports that very pixel:
// then the window is in its place and the pointer reaches it.
bool pointerReaches(Child& agent, View& view, int left) {
    for (int i = 0; i < 100; ++i) {
        const int x = 5 + i % 2;
        if (send(agent, json{{"op", "move"}, {"x", left + x}, {"y", 5}}.dump()) != "ok") return false;
        const auto motions = only(view.fresh([&](const auto& r) {
            const auto m = only(r, "motion");
            return !m.empty() && m.back()["x"] == x && m.back()["y"] == 5;
        }), "motion");
        if (!motions.empty() && motions.back()["x"] == x && motions.back()["y"] == 5) return true;
    }
    return false;
}

// Every suite has a session of its own.
class GnomeSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        sessionWhy().clear();
        if (!startSession(suiteSession(), why)) sessionWhy() = why;
    }
    static void TearDownTestSuite() { stopSession(suiteSession()); }
};

class GnomeServe : public GnomeSuite {
protected:
    void SetUp() override {
        REQUIRE_SESSION();
        const std::string folder = scratchFolder(suiteSession(), testName());
        view.log = folder + "/view.log";
        view.process = startInSession(suiteSession(), "/usr/bin/python3",
                                      {GNOME_VIEW_SCRIPT, view.log},
                                      {"GDK_BACKEND=wayland", "NO_AT_BRIDGE=1"});
        ASSERT_TRUE(showed(view)) << "the view never showed";
        agent = startInSession(suiteSession(), KESTRUM_BINARY, {"serve"});
        ASSERT_EQ(kestrum::testing::readLine(agent), "ready");
        ASSERT_TRUE(pointerReaches(agent, view, 0)) << "the pointer never reached the view";
    }
    void TearDown() override {
        if (agent.pid > 0) {
            const auto finished = kestrum::testing::finish(agent);
            EXPECT_EQ(finished.exitCode, 0);
            EXPECT_EQ(finished.err, "");
        }
        if (view.process.pid > 0) {
            kestrum::testing::closeInput(view.process);
            kestrum::testing::finish(view.process);
        }
    }
    static std::string testName() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    std::string send(const std::string& command) { return gnome_e2e::send(agent, command); }

    View view;
    Child agent;
};

TEST_F(GnomeServe, StatusReportsAccessibilityAndTheScreenOfTheSessionItFoundItself) {
    Child verb = startInSession(suiteSession(), KESTRUM_BINARY, {"status"});
    const auto status = kestrum::testing::finish(verb);
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_EQ(status.err, "");
    const json report = json::parse(status.out);
    EXPECT_EQ(report["accessibility"], true) << status.out;
    EXPECT_EQ(report["screen"], true) << status.out;
}

// GDBus traces every message on standard output under G_DBUS_DEBUG, where
// the report goes, and GLib logs its debug messages under G_MESSAGES_DEBUG:
// neither reaches the agent's output.
TEST_F(GnomeServe, GLibsDebuggingVariablesLeaveTheOutputAlone) {
    Child verb = startInSession(suiteSession(), KESTRUM_BINARY, {"status"},
                                {"G_DBUS_DEBUG=all", "G_MESSAGES_DEBUG=all"});
    const auto status = kestrum::testing::finish(verb);
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_EQ(status.err, "");
    ASSERT_EQ(std::count(status.out.begin(), status.out.end(), '\n'), 1) << status.out;
    EXPECT_EQ(json::parse(status.out)["accessibility"], true) << status.out;
}

TEST_F(GnomeServe, MoveLandsOnTheWholePixelAndStaysOnTheMonitor) {
    const struct {
        const char* command;
        double x, y;
    } cases[] = {
        {R"({"op":"move","x":123.4,"y":56.6})", 123, 57},
        {R"({"op":"move","x":300.5,"y":10})", 301, 10},
        {R"({"op":"move","x":-50,"y":1e300})", 0, 799},
        {R"({"op":"move","x":5000,"y":300})", 1279, 300},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(send(c.command), "ok") << c.command;
        const auto motions = only(view.fresh([&](const auto& r) {
            const auto m = only(r, "motion");
            return !m.empty() && m.back()["x"] == c.x && m.back()["y"] == c.y;
        }), "motion");
        ASSERT_FALSE(motions.empty()) << c.command;
        EXPECT_EQ(motions.back()["x"], c.x) << c.command;
        EXPECT_EQ(motions.back()["y"], c.y) << c.command;
    }
}

// GTK counts a second press soon after the first as a double click, a third
// as a triple: the timing alone makes them.
TEST_F(GnomeServe, ClickPressesItsButtonWhereAskedAndCountsByTiming) {
    const struct {
        const char* button;
        int number; // GTK's button number
        int count;
        std::vector<std::string> types;
    } cases[] = {
        {"left", 1, 1, {"press", "release"}},
        {"right", 3, 1, {"press", "release"}},
        {"middle", 2, 1, {"press", "release"}},
        {"left", 1, 2, {"press", "release", "press", "double", "release"}},
        {"left", 1, 3,
         {"press", "release", "press", "double", "release", "press", "triple", "release"}},
    };
    int x = 200;
    for (const auto& c : cases) {
        // Far from the last click, so that no click counts with another.
        x += 150;
        std::this_thread::sleep_for(500ms);
        ASSERT_EQ(send(json{{"op", "click"}, {"x", x}, {"y", 400}, {"button", c.button},
                            {"count", c.count}}.dump()),
                  "ok");
        const auto buttons = only(view.fresh([&](const auto& r) {
            return countOf(r, "button") >= c.types.size();
        }), "button");
        std::vector<std::string> types;
        for (const json& b : buttons) {
            types.push_back(b["type"]);
            EXPECT_EQ(b["button"], c.number) << c.button;
            EXPECT_EQ(b["x"], x) << c.button;
            EXPECT_EQ(b["y"], 400) << c.button;
        }
        EXPECT_EQ(types, c.types) << c.button << " x" << c.count;
    }
}

TEST_F(GnomeServe, DragPressesAtTheStartMovesAlongTheLineAndReleasesAtTheEnd) {
    ASSERT_EQ(send(R"({"op":"drag","x1":100,"y1":100,"x2":340,"y2":220})"), "ok");
    const auto records = view.fresh([](const auto& r) { return countOf(r, "button") >= 2; });
    std::vector<json> path;
    for (const json& r : records) {
        if (r["kind"] != "motion" && r["kind"] != "button") continue;
        if (!path.empty() && r["kind"] == "motion" && path.back()["x"] == r["x"] &&
            path.back()["y"] == r["y"]) {
            continue;
        }
        path.push_back(r);
    }
    ASSERT_EQ(path.size(), 15u) << json(records).dump();
    EXPECT_EQ(path[0]["kind"], "motion");
    EXPECT_EQ(path[1]["type"], "press");
    EXPECT_EQ(path[1]["x"], 100);
    EXPECT_EQ(path[1]["y"], 100);
    for (int i = 1; i <= 12; ++i) {
        const json& step = path[static_cast<std::size_t>(1 + i)];
        EXPECT_EQ(step["kind"], "motion") << i;
        EXPECT_EQ(step["x"], 100 + 20 * i) << i;
        EXPECT_EQ(step["y"], 100 + 10 * i) << i;
    }
    EXPECT_EQ(path[14]["type"], "release");
    EXPECT_EQ(path[14]["x"], 340);
    EXPECT_EQ(path[14]["y"], 220);
}

// Positive amounts go up and left, one wheel step per line.
TEST_F(GnomeServe, ScrollTurnsTheWheelOneStepPerLineInEitherDirectionOfEitherAxis) {
    const struct {
        const char* command;
        std::vector<std::string> directions;
    } cases[] = {
        {R"({"op":"scroll","dy":3})", {"up", "up", "up"}},
        {R"({"op":"scroll","dy":-2})", {"down", "down"}},
        {R"({"op":"scroll","dx":2})", {"left", "left"}},
        {R"({"op":"scroll","dx":-1})", {"right"}},
        {R"({"op":"scroll","dx":1,"dy":-1,"count":2,"x":200,"y":150})",
         {"down", "left", "down", "left"}},
    };
    ASSERT_EQ(send(R"({"op":"move","x":20,"y":20})"), "ok");
    view.fresh([](const auto& r) { return countOf(r, "motion") > 0; });
    for (const auto& c : cases) {
        ASSERT_EQ(send(c.command), "ok") << c.command;
        std::vector<std::string> directions;
        const auto records = view.fresh([&](const auto& r) {
            std::size_t discrete = 0;
            for (const json& s : only(r, "scroll")) discrete += s["direction"] != "smooth";
            return discrete >= c.directions.size();
        });
        for (const json& s : only(records, "scroll")) {
            if (s["direction"] != "smooth") directions.push_back(s["direction"]);
        }
        EXPECT_EQ(directions, c.directions) << c.command;
    }
}

// mutter keeps the Super key's own press for itself when it goes down
// alone (it opens the overview when let go alone); the application sees the
// key it modifies with Super held.
TEST_F(GnomeServe, KeyHoldsTheModifiersOfItsFlagsAroundTheKey) {
    constexpr int shift = 1, control = 4, alt = 8, super = 0x4000000;
    const struct {
        int code;
        unsigned flags;
        std::vector<std::string> downs; // in the order they go down
        int state;                      // in force when the key itself goes down
    } cases[] = {
        {0, 0, {"a"}, 0},
        {0, 0x20000, {"Shift_L", "A"}, shift},
        {0, 0x40000, {"Control_L", "a"}, control},
        {0, 0x80000, {"Alt_L", "a"}, alt},
        {0, 0x100000, {"a"}, super},
        {0, 0x1E0000, {"Control_L", "Alt_L", "Shift_L", "Super_L", "A"},
         control | alt | shift | super},
        {56, 0x20000, {"Shift_L"}, 0}, // the Shift key itself, once
        {53, 0, {"Escape"}, 0},
        // A keypad digit types its digit: Num Lock, off here, is locked
        // around it.
        {83, 0, {"Num_Lock", "KP_1", "Num_Lock"}, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(send(json{{"op", "key"}, {"code", c.code}, {"flags", c.flags}}.dump()), "ok");
        const auto keys = only(view.fresh([&](const auto& r) {
            return countOf(r, "key") >= 2 * c.downs.size();
        }), "key");
        std::vector<std::string> downs;
        int state = -1;
        std::size_t ups = 0;
        for (const json& k : keys) {
            if (k["press"] == true) {
                downs.push_back(k["keyval"]);
                state = k["state"];
            } else {
                ++ups;
            }
        }
        EXPECT_EQ(downs, c.downs) << "code " << c.code << " flags " << c.flags;
        EXPECT_GE(ups, downs.size()) << "code " << c.code;
        EXPECT_EQ(state & (shift | control | alt | super), c.state) << "code " << c.code;
    }
}

// The key command's Caps Lock flag locks it for the key alone; a text types
// its own characters whatever the lock, which is locked again after it.
TEST_F(GnomeServe, CapsLockIsSetForAKeyAndLeftAsItWasByText) {
    // All that the command typed: the view may log a text in pieces.
    const auto expectTyped = [&](const std::string& command, const std::string& expected,
                                 const char* why) {
        EXPECT_EQ(send(command), "ok") << command;
        const auto records =
            view.fresh([&](const auto& r) { return typed(r).size() >= expected.size(); });
        EXPECT_EQ(typed(records), expected) << why;
    };
    expectTyped(R"({"op":"key","code":0,"flags":65536})", "A", "Caps Lock from the flags");
    expectTyped(R"({"op":"key","code":0})", "a", "the lock went back");
    ASSERT_EQ(send(R"({"op":"key","code":57})"), "ok"); // the user locks Caps Lock
    expectTyped(textCommand("aB1"), "aB1", "a text whatever the lock");
    expectTyped(R"({"op":"key","code":0})", "A", "the user's lock came back");
    expectTyped(R"({"op":"key","code":0,"flags":65536})", "A", "already locked");
    ASSERT_EQ(send(R"({"op":"key","code":57})"), "ok");
    expectTyped(R"({"op":"key","code":0})", "a", "the user unlocked it");
}

struct TextCase {
    const char* name;
    std::string sent;
    std::string arrived;
};

std::vector<TextCase> textCases() {
    return {
        {"ASCII", "Hi! 123 ~`|{}", "Hi! 123 ~`|{}"},
        {"accents", "\u00e9\u00df\u00f1\u00c5", "\u00e9\u00df\u00f1\u00c5"},
        {"CJK and emoji between letters", "a\u4e2d\u6587b\U0001F44D\U0001F3FDc",
         "a\u4e2d\u6587b\U0001F44D\U0001F3FDc"},
        {"combining marks", "e\u0301a\u0308\u05e9\u05c1", "e\u0301a\u0308\u05e9\u05c1"},
        {"line breaks and tabs", "a\tb\nc\u00e9\r\nd", "a\tb\nc\u00e9\nd"},
    };
}

// The characters the layout lacks go through the clipboard; what the user
// had copied is there again once the agent has been idle a moment.
TEST_F(GnomeServe, TextArrivesExactlyAndTheUserClipboardComesBack) {
    ASSERT_EQ(view.ask("copy the user's own \u00fc"), "copied");
    ASSERT_EQ(view.ask("clipboard"), R"("the user's own )" "\u00fc\"");
    for (const TextCase& c : textCases()) {
        ASSERT_EQ(send(textCommand(c.sent)), "ok") << c.name;
        const auto records = view.fresh([&](const auto& r) { return typed(r) == c.arrived; });
        EXPECT_EQ(typed(records), c.arrived) << c.name;
    }
    std::string clipboard;
    for (int i = 0; i < 50 && clipboard != R"("the user's own )" "\u00fc\""; ++i) {
        std::this_thread::sleep_for(100ms);
        clipboard = view.ask("clipboard");
    }
    EXPECT_EQ(clipboard, R"("the user's own )" "\u00fc\"");
    // And it stays once the agent has ended with its session.
    const auto finished = kestrum::testing::finish(agent);
    agent.pid = -1;
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.err, "");
    EXPECT_EQ(view.ask("clipboard"), R"("the user's own )" "\u00fc\"");
}

// --- with an input method: IBus ---

class GnomeInputMethod : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        sessionWhy().clear();
        if (!startSession(suiteSession(), why, {"ibus"})) sessionWhy() = why;
    }
    static void TearDownTestSuite() { stopSession(suiteSession()); }
};

std::string ibus(const std::vector<std::string>& arguments) {
    Child command = startInSession(suiteSession(), "/usr/bin/ibus", arguments, {}, true);
    return kestrum::testing::finish(command).out;
}

// Where IBus runs, what the layout lacks is committed by the agent's own
// engine: the clipboard is never touched and no paste key is pressed, and
// the user's engine is the global one again once the agent has been idle.
TEST_F(GnomeInputMethod, WhatTheLayoutLacksComesThroughTheAgentsEngine) {
    REQUIRE_SESSION();
    ibus({"engine", "xkb:us::eng"});
    ASSERT_EQ(ibus({"engine"}), "xkb:us::eng\n");
    View view;
    view.log = scratchFolder(suiteSession(), "input-method") + "/view.log";
    view.process = startInSession(suiteSession(), "/usr/bin/python3", {GNOME_VIEW_SCRIPT, view.log},
                                  {"GDK_BACKEND=wayland", "NO_AT_BRIDGE=1", "GTK_IM_MODULE=ibus"});
    ASSERT_TRUE(showed(view)) << "the view never showed";
    Child agent = startInSession(suiteSession(), KESTRUM_BINARY, {"serve"});
    ASSERT_EQ(kestrum::testing::readLine(agent), "ready");
    ASSERT_EQ(view.ask("copy the user's own"), "copied");
    const std::string sent = "ab\u00e9\u4e2dc\U0001F600 x\u00df\tz";
    ASSERT_EQ(send(agent, textCommand(sent)), "ok");
    const auto records = view.fresh([&](const auto& r) { return typed(r) == sent; });
    EXPECT_EQ(typed(records), sent);
    for (const json& key : only(records, "key")) {
        EXPECT_NE(key["keyval"], "Control_L") << "a paste key was pressed";
    }
    std::string engine;
    for (int i = 0; i < 50 && engine != "xkb:us::eng\n"; ++i) {
        std::this_thread::sleep_for(100ms);
        engine = ibus({"engine"});
    }
    EXPECT_EQ(engine, "xkb:us::eng\n");
    EXPECT_EQ(view.ask("clipboard"), R"("the user's own")");
    const auto finished = kestrum::testing::finish(agent);
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.err, "");
    kestrum::testing::closeInput(view.process);
    kestrum::testing::finish(view.process);
}

// foot speaks to no IBus of its own, and mutter alone lends it none: what
// the layout lacks is pasted there after IBus gave the engine no text field.
TEST_F(GnomeInputMethod, AnApplicationThatIBusDoesNotServeGetsItPasted) {
    REQUIRE_SESSION();
    const std::string file = scratchFolder(suiteSession(), "terminal") + "/typed";
    Child terminal = startInSession(
        suiteSession(), FOOT_PROGRAM,
        {"sh", "-c", "stty -icanon -echo -isig -iexten -ixon; exec cat > " + file});
    Child agent = startInSession(suiteSession(), KESTRUM_BINARY, {"serve"});
    ASSERT_EQ(kestrum::testing::readLine(agent), "ready");
    const std::size_t start = kestrum::testing::settleFocus(
        [&](const std::string& text) { return send(agent, textCommand(text)) == "ok"; },
        [&] { return readFile(file); });
    ASSERT_NE(start, std::string::npos) << "foot never received a key";
    const std::string sent = "x\u00e9\u4e2dy";
    ASSERT_EQ(send(agent, textCommand(sent)), "ok");
    for (int i = 0; i < 100 && readFile(file).size() < start + sent.size(); ++i) {
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ(readFile(file).substr(start), sent);
    const auto finished = kestrum::testing::finish(agent);
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.err, "");
    kill(terminal.pid, SIGTERM);
    kestrum::testing::finish(terminal);
}

// --- under gnome-shell, which runs IBus for every application ---

// gnome-shell 43 runs here only in namespaces of its own (see shell-root.sh),
// which only root can make; without it, or without root, this is skipped.
class GnomeShell : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        sessionWhy().clear();
        if (access("/usr/bin/gnome-shell", X_OK) != 0) {
            sessionWhy() = "gnome-shell is not installed (apt-get install gnome-shell)";
        } else if (geteuid() != 0) {
            sessionWhy() = "gnome-shell runs here in namespaces of its own, which need root";
        } else if (!startSession(suiteSession(), why, {"shell"})) {
            sessionWhy() = why;
        }
    }
    static void TearDownTestSuite() { stopSession(suiteSession()); }
    void SetUp() override {
        if (!sessionWhy().empty()) GTEST_SKIP() << sessionWhy();
    }
};

// Whatever the layout lacks arrives through the agent's engine in a GTK
// text view and in foot alike, both of which gnome-shell's input method
// serves over Wayland; the user's engine is the global one again after.
// The keys typed after the engine's commit pass through the engine on their
// way to the application, and the capitals and symbols among them keep
// their Shift.
TEST_F(GnomeShell, WhatTheLayoutLacksArrivesThroughTheAgentsEngineEverywhere) {
    const std::string before = ibus({"engine"});
    View view;
    view.log = scratchFolder(suiteSession(), "shell-view") + "/view.log";
    view.process = startInSession(suiteSession(), "/usr/bin/python3", {GNOME_VIEW_SCRIPT, view.log},
                                  {"GDK_BACKEND=wayland", "NO_AT_BRIDGE=1"});
    Child agent = startInSession(suiteSession(), KESTRUM_BINARY, {"serve"}, {}, true);
    ASSERT_EQ(kestrum::testing::readLine(agent), "ready");
    // gnome-shell starts in its overview; Escape leaves it for the windows.
    std::size_t ready = 0;
    for (int i = 0; i < 10 && ready == 0; ++i) {
        ASSERT_EQ(send(agent, R"({"op":"key","code":53})"), "ok");
        ready = countOf(
            view.fresh([](const auto& r) { return countOf(r, "ready") > 0; }, 6s), "ready");
    }
    ASSERT_EQ(ready, 1u) << "the view never showed";
    ASSERT_EQ(view.ask("copy the user's own"), "copied");
    const std::string sent = "ab\u00e9\u4e2dc\U0001F600 x\u00df Hi! A+B";
    ASSERT_EQ(send(agent, textCommand(sent)), "ok");
    EXPECT_EQ(typed(view.fresh([&](const auto& r) { return typed(r) == sent; })), sent);
    EXPECT_EQ(view.ask("clipboard"), R"("the user's own")");
    kestrum::testing::closeInput(view.process);
    kestrum::testing::finish(view.process);

    const std::string file = scratchFolder(suiteSession(), "shell-terminal") + "/typed";
    Child terminal = startInSession(
        suiteSession(), FOOT_PROGRAM,
        {"sh", "-c", "stty -icanon -echo -isig -iexten -ixon; exec cat > " + file});
    // Until foot has the focus; a key without modifiers, so that the text
    // below alone tells whether Shift reached foot.
    for (int i = 0; i < 100 && readFile(file).find('.') == std::string::npos; ++i) {
        ASSERT_EQ(send(agent, textCommand(".")), "ok");
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(readFile(file).find('.'), std::string::npos) << "foot never received a key";
    std::this_thread::sleep_for(100ms);
    const std::size_t start = readFile(file).size();
    ASSERT_EQ(send(agent, textCommand(sent)), "ok");
    for (int i = 0; i < 100 && readFile(file).size() < start + sent.size(); ++i) {
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ(readFile(file).substr(start), sent);
    std::string engine;
    for (int i = 0; i < 50 && engine != before; ++i) {
        std::this_thread::sleep_for(100ms);
        engine = ibus({"engine"});
    }
    EXPECT_EQ(engine, before);
    const auto finished = kestrum::testing::finish(agent);
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.err, "");
    kill(terminal.pid, SIGTERM);
    kestrum::testing::finish(terminal);
}

// --- mutter's emulated-input server ---

// mutter's version from the session's own program, 0 when it cannot be read.
int mutterVersion() {
    FILE* out = popen("mutter --version 2>/dev/null", "r");
    if (out == nullptr) return 0;
    int major = 0;
    if (std::fscanf(out, "mutter %d", &major) != 1) major = 0;
    pclose(out);
    return major;
}

// mutter 46 and later hand a session a socket to their emulated-input
// server. Without PipeWire no screen cast starts, so only that server can
// place the pointer: the session here has none.
class GnomeEmulatedInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        sessionWhy().clear();
        skipWhy().clear();
        const int version = mutterVersion();
        if (!KESTRUM_HAVE_EI) {
            skipWhy() = "this build has no libei (libei-dev 1.4, Debian 13)";
        } else if (version < 46) {
            skipWhy() = "mutter " + std::to_string(version) + " has no emulated-input server";
        } else if (!startSession(suiteSession(), why, {"no-pipewire"})) {
            sessionWhy() = why;
        }
    }
    static void TearDownTestSuite() { stopSession(suiteSession()); }
    void SetUp() override {
        if (!skipWhy().empty()) GTEST_SKIP() << skipWhy();
        REQUIRE_SESSION();
    }
    static std::string& skipWhy() {
        static std::string why;
        return why;
    }
};

// Nothing is lost at the start of a session, and nothing needs a screen
// cast: the very first key arrives (the session's devices are the seat's
// only ones, so the view binds its keyboard only once they exist), the
// very first move lands on its pixel, a click lands where asked. The screen is reported as it is:
// without PipeWire no cast starts.
TEST_F(GnomeEmulatedInput, WithoutPipeWireTheFirstKeyAndMoveOfASessionArrive) {
    View view;
    view.log = scratchFolder(suiteSession(), "emulated") + "/view.log";
    view.process = startInSession(suiteSession(), "/usr/bin/python3", {GNOME_VIEW_SCRIPT, view.log},
                                  {"GDK_BACKEND=wayland", "NO_AT_BRIDGE=1"});
    ASSERT_TRUE(showed(view)) << "the view never showed";
    Child agent = startInSession(suiteSession(), KESTRUM_BINARY, {"serve"});
    ASSERT_EQ(kestrum::testing::readLine(agent), "ready");

    // Each wait ends as soon as the record is there; a busy machine may
    // take its time to deliver it.
    ASSERT_EQ(send(agent, R"({"op":"key","code":0})"), "ok");
    const auto records = view.fresh([](const auto& r) { return !typed(r).empty(); }, 20s);
    EXPECT_EQ(typed(records), "a") << "the first key was lost";

    ASSERT_EQ(send(agent, R"({"op":"move","x":321,"y":234})"), "ok");
    const auto motions = only(view.fresh([](const auto& r) {
        const auto m = only(r, "motion");
        return !m.empty() && m.back()["x"] == 321 && m.back()["y"] == 234;
    }, 20s), "motion");
    ASSERT_FALSE(motions.empty()) << "the first move was lost";
    EXPECT_EQ(motions.back()["x"], 321);
    EXPECT_EQ(motions.back()["y"], 234);

    ASSERT_EQ(send(agent, R"({"op":"click","x":500,"y":300})"), "ok");
    const auto buttons = only(
        view.fresh([](const auto& r) { return countOf(r, "button") >= 2; }, 20s), "button");
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]["x"], 500);
    EXPECT_EQ(buttons[0]["y"], 300);

    Child verb = startInSession(suiteSession(), KESTRUM_BINARY, {"status"});
    const auto status = kestrum::testing::finish(verb);
    EXPECT_EQ(status.err, "");
    const json report = json::parse(status.out);
    EXPECT_EQ(report["accessibility"], true) << status.out;
    EXPECT_EQ(report["screen"], false) << status.out;

    const auto finished = kestrum::testing::finish(agent);
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.err, "");
    kestrum::testing::closeInput(view.process);
    kestrum::testing::finish(view.process);
}

// --- two monitors ---

class GnomeTwoMonitors : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        sessionWhy().clear();
        if (!startSession(suiteSession(), why, {"two-monitors"})) sessionWhy() = why;
    }
    static void TearDownTestSuite() { stopSession(suiteSession()); }
};

// A view full screen on each monitor: a point goes to the monitor that
// holds it, or to the nearest pixel of the nearest monitor, and arrives at
// that view's own pixel.
TEST_F(GnomeTwoMonitors, APointGoesToTheMonitorThatHoldsItOrTheNearest) {
    REQUIRE_SESSION();
    View views[2];
    json places[2];
    for (int i = 0; i < 2; ++i) {
        views[i].log = scratchFolder(suiteSession(), "monitor" + std::to_string(i)) + "/view.log";
        views[i].process = startInSession(suiteSession(), "/usr/bin/python3",
                                          {GNOME_VIEW_SCRIPT, views[i].log, std::to_string(i)},
                                          {"GDK_BACKEND=wayland", "NO_AT_BRIDGE=1"});
        const auto ready = only(
            views[i].fresh([](const auto& r) { return countOf(r, "ready") > 0; }, 60s), "ready");
        ASSERT_EQ(ready.size(), 1u) << "view " << i;
        places[i] = ready[0];
    }
    // The second monitor lies to the right of the first, from its top.
    ASSERT_EQ(places[0]["x"], 0);
    ASSERT_EQ(places[1]["x"], 1280);
    ASSERT_EQ(places[1]["width"], 1024);
    ASSERT_EQ(places[1]["height"], 768);
    Child agent = startInSession(suiteSession(), KESTRUM_BINARY, {"serve"});
    ASSERT_EQ(kestrum::testing::readLine(agent), "ready");
    ASSERT_TRUE(pointerReaches(agent, views[0], 0));
    ASSERT_TRUE(pointerReaches(agent, views[1], 1280));
    const struct {
        double x, y;
        int view;
        double localX, localY;
    } cases[] = {
        {100, 100, 0, 100, 100},
        {1500.4, 300.6, 1, 220, 301},
        {1279.5, 10, 1, 0, 10},
        {1500, 790, 1, 220, 767},  // below the second: its bottom row
        {1279, 790, 0, 1279, 790}, // below the second, on the first
        {-20, 900, 0, 0, 799},
        {9000, -5, 1, 1023, 0},
    };
    for (const auto& c : cases) {
        // Each case twice: the second click of a pair lands where the
        // pointer already was, so its press alone is counted.
        ASSERT_EQ(send(agent, json{{"op", "click"}, {"x", c.x}, {"y", c.y}}.dump()), "ok");
        const auto presses = only(views[c.view].fresh([](const auto& r) {
            return countOf(r, "button") >= 2;
        }), "button");
        ASSERT_FALSE(presses.empty()) << c.x << "," << c.y;
        EXPECT_EQ(presses.front()["x"], c.localX) << c.x << "," << c.y;
        EXPECT_EQ(presses.front()["y"], c.localY) << c.x << "," << c.y;
        views[1 - c.view].fresh([](const auto&) { return true; });
        std::this_thread::sleep_for(500ms); // no double click with the next
    }
    const auto finished = kestrum::testing::finish(agent);
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.err, "");
    for (View& view : views) {
        kestrum::testing::closeInput(view.process);
        kestrum::testing::finish(view.process);
    }
}

// --- no application to paste into ---

class GnomeWithoutWindows : public GnomeSuite {};

// The layout's characters are typed (into no window), the first that only a
// paste could type is not: the reply names it, and nothing after it is
// typed. The agent goes on, and ends well at the end of its input.
TEST_F(GnomeWithoutWindows, ACharacterThatNoApplicationPastesIsNamedInTheReply) {
    REQUIRE_SESSION();
    Child agent = startInSession(suiteSession(), KESTRUM_BINARY, {"serve"});
    ASSERT_EQ(kestrum::testing::readLine(agent), "ready");
    EXPECT_EQ(send(agent, textCommand("ab\u00e9\u4e2dc")), "err text cannot type character 3");
    EXPECT_EQ(send(agent, textCommand("plain")), "ok");
    EXPECT_EQ(send(agent, R"({"op":"click","x":10,"y":10})"), "ok");
    const auto finished = kestrum::testing::finish(agent);
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.err, "");
}

// --- foot, a real terminal, running cat into a file ---

class GnomeTerminal : public GnomeSuite {
protected:
    void SetUp() override {
        REQUIRE_SESSION();
        const std::string folder = scratchFolder(suiteSession(), "terminal");
        file = folder + "/typed";
        terminal = startInSession(suiteSession(), FOOT_PROGRAM,
                                  {"sh", "-c", "stty -icanon -echo -isig -iexten -ixon; exec cat > " +
                                                   file});
        agent = startInSession(suiteSession(), KESTRUM_BINARY, {"serve"});
        ASSERT_EQ(kestrum::testing::readLine(agent), "ready");
        start = kestrum::testing::settleFocus(
            [&](const std::string& text) { return send(agent, textCommand(text)) == "ok"; },
            [&] { return readFile(file); });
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
    }
    std::string typedSince(std::size_t bytes) {
        for (int i = 0; i < 100 && readFile(file).size() < start + bytes; ++i) {
            std::this_thread::sleep_for(30ms);
        }
        const std::string all = readFile(file);
        return all.substr(std::min(start, all.size()));
    }
    std::string file;
    Child terminal, agent;
    std::size_t start = 0;
};

// Never a stray byte: the terminal pastes on the first chord, and Control+V
// (which it would take for 0x16) is never pressed.
TEST_F(GnomeTerminal, TextArrivesExactlyWithoutStrayBytes) {
    const std::string sent = "ab\u00e9\u4e2d\U0001F600 x\u00df\u00f1\tz";
    ASSERT_EQ(send(agent, textCommand(sent)), "ok");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(typedSince(sent.size()), sent);
}

} // namespace
} // namespace kestrum::gnome_e2e
