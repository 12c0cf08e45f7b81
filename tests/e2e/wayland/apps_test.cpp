// Real applications on a private headless sway with Xwayland receive exactly
// what `kestrum serve` types: foot, a GTK 3 text view and a Qt 5 text edit
// running natively on Wayland, and xterm under Xwayland, which translates
// its keys as X clients do, with the keymap it fetches when it gets to them.
// Each application appends what it receives to a file; sway gives each new
// window the keyboard focus.
#include <gtest/gtest.h>

#include "e2e/wayland/sway.h"
#include "support/child.h"
#include "support/focus_probe.h"
#include "support/utf8.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrum::wayland_e2e {
namespace {

using namespace std::chrono_literals;
using kestrum::testing::Child;

enum class Kind { foot, gtk, qt, xterm };

struct AppCase {
    const char* name;
    Kind kind;
};

void PrintTo(const AppCase& app, std::ostream* out) { *out << app.name; }

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

using testing::utf8;

std::string distinct(char32_t first, std::size_t count) {
    std::u32string text;
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char32_t>(first + i);
    return utf8(text);
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// A private sway with Xwayland and one application in it at a time.
class Desktop {
public:
    bool start() {
        sway = startSway({}, true);
        return sway.pid > 0 && !sway.x11Display.empty();
    }

    // Starts the application, and waits until it has the focus and reads.
    bool launch(Kind kind) {
        app = kind;
        output = sway.folder + "/typed-" + std::to_string(++launched);
        const std::string ready = output + ".ready";
        std::vector<std::string> argv;
        std::vector<std::string> env = {"WAYLAND_DISPLAY=" + sway.display,
                                        "XDG_RUNTIME_DIR=" + sway.folder, "LC_ALL=C.UTF-8"};
        const std::string cat = "stty raw -echo; exec cat >> '" + output + "'";
        switch (kind) {
        case Kind::foot: argv = {FOOT_PROGRAM, "sh", "-c", cat}; break;
        case Kind::xterm:
            argv = {"xterm", "-u8", "-e", "sh", "-c", cat};
            env.push_back("DISPLAY=" + sway.x11Display);
            break;
        case Kind::gtk:
            argv = {KESTRUM_SYSTEM_PYTHON, std::string(KESTRUM_APPS) + "/gtk_text.py", output, ready};
            env.push_back("GDK_BACKEND=wayland");
            break;
        case Kind::qt:
            argv = {KESTRUM_SYSTEM_PYTHON, std::string(KESTRUM_APPS) + "/qt_text.py", output, ready};
            env.push_back("QT_QPA_PLATFORM=wayland");
            break;
        }
        pid = spawn(argv, env);
        if (pid <= 0) return false;
        if (agent.pid < 0) {
            agent = kestrum::testing::startChild(
                KESTRUM_BINARY, {"serve"},
                {"WAYLAND_DISPLAY=" + sway.display, "DISPLAY=" + sway.x11Display,
                 "KESTRUM_BACKEND="});
            if (kestrum::testing::readLine(agent) != "ready") return false;
        }
        seen = kestrum::testing::settleFocus([&](const std::string& text) { return type(text) == "ok"; },
                                             [&] { return readFile(output); }, 300);
        return seen != std::string::npos;
    }

    std::string type(const std::string& text) {
        kestrum::testing::writeAll(agent, R"({"op":"text","s":)" + jsonString(text) + "}\n");
        return kestrum::testing::readLine(agent, 60s);
    }

    // What arrived since the last look, once as much as expected is there
    // and a little longer.
    std::string arrived(std::size_t expected, double timeout = 20) {
        const double deadline = now() + timeout;
        while (readFile(output).size() < seen + expected && now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(150ms);
        const std::string all = readFile(output);
        const std::string fresh = all.size() > seen ? all.substr(seen) : "";
        seen = all.size();
        return fresh;
    }

    // What the application makes of a text: a terminal receives Return as a
    // carriage return.
    std::string received(const std::string& text) const {
        if (app != Kind::foot && app != Kind::xterm) return text;
        std::string bytes = text;
        for (char& c : bytes) c = c == '\n' ? '\r' : c;
        return bytes;
    }

    void stopApp() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    ~Desktop() {
        if (agent.pid > 0) {
            const auto finished = kestrum::testing::finish(agent);
            EXPECT_EQ(finished.exitCode, 0);
            EXPECT_EQ(finished.err, "");
        }
        stopApp();
        stopSway(sway);
        if (!sway.folder.empty()) std::system(("rm -rf " + sway.folder).c_str());
    }

    Sway sway;
    Child agent;
    Kind app = Kind::foot;
    std::string output;
    std::size_t seen = 0;
    int pid = -1;
    int launched = 0;

private:
    static int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra) {
        std::vector<std::string> args = argv, env = extra;
        std::vector<char*> pointers, envp;
        for (std::string& arg : args) pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const bool replaced = entry.rfind("DISPLAY=", 0) == 0 ||
                                  entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                                  entry.rfind("LC_ALL=", 0) == 0 ||
                                  entry.rfind("XDG_RUNTIME_DIR=", 0) == 0;
            if (!replaced) envp.push_back(*e);
        }
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), envp.data()) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
};

#define REQUIRE_SWAY_AND_XWAYLAND()                                                           \
    do {                                                                                      \
        if (std::system("command -v sway >/dev/null && command -v Xwayland >/dev/null") != 0) { \
            const char* ci = std::getenv("CI");                                               \
            if (ci != nullptr && std::string(ci) == "true") FAIL() << "no sway or Xwayland";  \
            GTEST_SKIP() << "no sway or Xwayland";                                            \
        }                                                                                     \
    } while (false)

struct TextCase {
    const char* name;
    std::string text;
};

std::vector<TextCase> textCases() {
    return {
        {"ASCII", "Hi! 123 ~`|{}"},
        {"accents", "\u00e9\u00df\u00f1\u00c5"},
        {"symbols", "\u20ac\u00a9\u00b0\u00bd\u2192\u2211"},
        {"Greek and Cyrillic", "\u03b1\u03b2\u03b3 \u0416\u0438\u0437\u043d\u044c"},
        {"CJK", "\u4e2d\u6587\u5b57\u4e2d"},
        {"emoji", "\U0001F44D\U0001F3FD \U0001F469\u200D\U0001F4BB"},
        {"combining marks", "e\u0301a\u0308"},
        {"line break and tab", "a\tb\nc"},
        // More new characters than the agent's keymap has places, twice.
        {"300 distinct CJK", distinct(0x5000, 300)},
        {"300 more", distinct(0x5200, 300)},
    };
}

class WaylandApps : public ::testing::TestWithParam<AppCase> {};

TEST_P(WaylandApps, EveryApplicationReceivesExactlyTheText) {
    REQUIRE_SWAY_AND_XWAYLAND();
    Desktop desktop;
    ASSERT_TRUE(desktop.start()) << "no sway with Xwayland";
    ASSERT_TRUE(desktop.launch(GetParam().kind)) << GetParam().name << " never received a key";
    for (const TextCase& c : textCases()) {
        ASSERT_EQ(desktop.type(c.text), "ok") << c.name;
        const std::string expected = desktop.received(c.text);
        EXPECT_EQ(desktop.arrived(expected.size()), expected) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandApps,
                         ::testing::Values(AppCase{"foot", Kind::foot}, AppCase{"GTK", Kind::gtk},
                                           AppCase{"Qt", Kind::qt},
                                           AppCase{"xterm_under_Xwayland", Kind::xterm}),
                         [](const ::testing::TestParamInfo<AppCase>& info) {
                             return std::string(info.param.name);
                         });

// An X client may translate its last keys after the agent's input has
// ended: the layout comes back only once they are taken as translated, so
// every character of a text typed just before the end arrives.
TEST(WaylandAppsEnding, XtermGetsTheCharactersTypedJustBeforeTheAgentEnds) {
    REQUIRE_SWAY_AND_XWAYLAND();
    Desktop desktop;
    ASSERT_TRUE(desktop.start()) << "no sway with Xwayland";
    ASSERT_TRUE(desktop.launch(Kind::xterm));
    std::string expected;
    for (int run = 0; run < 5; ++run) {
        const std::string text = distinct(0x6000 + 0x20 * static_cast<char32_t>(run), 12) + "\n";
        ASSERT_EQ(desktop.type(text), "ok");
        const auto finished = kestrum::testing::finish(desktop.agent);
        EXPECT_EQ(finished.exitCode, 0);
        EXPECT_EQ(finished.err, "");
        expected += desktop.received(text);
        desktop.agent = kestrum::testing::startChild(
            KESTRUM_BINARY, {"serve"},
            {"WAYLAND_DISPLAY=" + desktop.sway.display, "DISPLAY=" + desktop.sway.x11Display,
             "KESTRUM_BACKEND="});
        ASSERT_EQ(kestrum::testing::readLine(desktop.agent), "ready");
    }
    EXPECT_EQ(desktop.arrived(expected.size()), expected);
}

} // namespace
} // namespace kestrum::wayland_e2e
