// Real applications receive exactly what `kestrum serve` types and presses:
// xterm (its input bytes, through `cat` into a file), a Tk text widget and a
// GTK 3 text view (each appending what is inserted into it to a file), on a
// private Xvfb per keyboard set-up: layouts us, de, fr and ru, us and ru
// with the second group locked, Caps Lock on, Num Lock on. There is no
// window manager; the tests give each application the focus themselves.
#include <gtest/gtest.h>

#include "e2e/x11/xserver.h"
#include "support/child.h"
#include "support/utf8.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kestrum::apps {
namespace {

using e2e::XServer;

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void sleepFor(double seconds) { poll(nullptr, 0, static_cast<int>(seconds * 1000)); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Runs a program with DISPLAY set, its output thrown away. The applications
// translate keys into characters in the locale they run in, so they get a
// UTF-8 one whatever the tests were started in (a bare machine has no LANG).
int run(const std::vector<std::string>& argv, const std::string& display) {
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    std::vector<std::string> env{"DISPLAY=" + display, "LC_ALL=C.UTF-8"};
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("LC_ALL=", 0) != 0) envp.push_back(*e);
    }
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(),
                                    envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return -1;
    return pid;
}

int runToEnd(const std::vector<std::string>& argv, const std::string& display) {
    const int pid = run(argv, display);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

enum class Kind { xterm, tk, gtk };

const char* nameOf(Kind kind) {
    return kind == Kind::xterm ? "xterm" : kind == Kind::tk ? "Tk" : "GTK";
}

void PrintTo(Kind kind, std::ostream* out) { *out << nameOf(kind); }

struct App {
    Kind kind = Kind::xterm;
    std::string name;
    int pid = -1;
    std::string output; // the file it appends what it receives to
    Window window = 0;
    std::size_t seen = 0; // how much of the output has been checked
};

// What the application makes of a text: xterm's input bytes carry Return
// as a carriage return (the terminal is raw); the text widgets insert a
// line feed.
std::string received(const App& app, const std::string& text) {
    if (app.kind != Kind::xterm) return text;
    std::string bytes = text;
    for (char& c : bytes) {
        if (c == '\n') c = '\r';
    }
    return bytes;
}

std::string script(const char* name) { return std::string(KESTRUM_APPS) + "/" + name; }

App startApp(Kind kind, const std::string& display, const std::string& dir, double slow = 0) {
    App app;
    app.kind = kind;
    app.name = nameOf(kind);
    app.output = dir + "/" + app.name + ".out";
    const std::string idFile = dir + "/" + app.name + ".id";
    std::vector<std::string> argv;
    if (kind == Kind::xterm) {
        argv = {"xterm", "-u8", "-geometry", "80x10+0+0", "-e", "sh", "-c",
                "echo $WINDOWID > '" + idFile + ".part' && mv '" + idFile + ".part' '" + idFile +
                    "' && stty raw -echo && exec cat >> '" + app.output + "'"};
    } else {
        argv = {KESTRUM_SYSTEM_PYTHON, script(kind == Kind::tk ? "tk_text.py" : "gtk_text.py"),
                app.output, idFile};
        if (slow > 0) argv.push_back(std::to_string(slow));
    }
    app.pid = run(argv, display);
    const double deadline = now() + 30;
    std::string id;
    while (app.pid > 0 && now() < deadline) {
        id = readFile(idFile);
        if (!id.empty()) break;
        sleepFor(0.05);
    }
    if (!id.empty()) app.window = std::stoul(id);
    return app;
}

void stopApp(App& app) {
    if (app.pid <= 0) return;
    kill(app.pid, SIGTERM);
    waitpid(app.pid, nullptr, 0);
    app.pid = -1;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// The window whose parent is the root: Tk and GTK take the focus there.
Window topLevel(Display* d, Window window) {
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, window, &root, &parent, &children, &count)) return window;
        if (children) XFree(children);
        if (parent == root || parent == 0) return window;
        window = parent;
    }
}

// Without a window manager the focus is set directly, once the window is
// viewable; the application then gets a moment to take it in.
bool giveFocus(Display* d, const App& app) {
    const Window target = app.kind == Kind::xterm ? app.window : topLevel(d, app.window);
    for (int attempt = 0; attempt < 100; ++attempt) {
        XSetInputFocus(d, target, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        if (focus == target) {
            sleepFor(0.2);
            return true;
        }
        sleepFor(0.05);
    }
    return false;
}

// What arrived since the last look: once as many bytes as expected are
// there, and a little longer, so that anything extra shows too.
std::string arrived(App& app, std::size_t expected, double timeout = 10) {
    const double deadline = now() + timeout;
    while (readFile(app.output).size() < app.seen + expected && now() < deadline) sleepFor(0.02);
    sleepFor(0.15);
    const std::string all = readFile(app.output);
    const std::string fresh = all.size() > app.seen ? all.substr(app.seen) : "";
    app.seen = all.size();
    return fresh;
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

struct Agent {
    testing::Child child;
    std::string send(const std::string& command) {
        testing::writeAll(child, command + "\n");
        return testing::readLine(child, std::chrono::seconds(60));
    }
    std::string type(const std::string& text) {
        return send(R"({"op":"text","s":)" + jsonString(text) + "}");
    }
    std::string press(int code, unsigned flags = 0) {
        return send(R"({"op":"key","code":)" + std::to_string(code) + R"(,"flags":)" +
                    std::to_string(flags) + "}");
    }
};

// --- the cases ---

struct TextCase {
    const char* name;
    std::string text;
};

const std::vector<TextCase>& textCases() {
    static const std::vector<TextCase> cases = {
        {"ASCII with shifted symbols",
         "The quick brown fox jumps over the lazy dog! @#$%^&*()_+{}|:\"<>?~`-=[]\\;',./"},
        {"Latin accents", "\u00e9 \u00fc \u00f1 \u00e7 \u00e0 \u00df \u00c5 \u00d8"},
        {"symbols", "\u20ac \u00a3 \u2713 \u2192 \u2026"},
        {"Greek and Cyrillic", "\u03b1\u03b2\u03b3 \u0394\u03a9 \u041f\u0440\u0438\u0432\u0435\u0442"},
        {"CJK", "\u4e2d\u6587 \u65e5\u672c\u8a9e \ud55c\uad6d\uc5b4"},
        {"emoji with skin tone and ZWJ",
         "\U0001F600 \U0001F44D\U0001F3FD \U0001F468\u200D\U0001F469\u200D\U0001F467"},
        {"combining marks", "e\u0301 a\u0308 n\u0303"},
        {"tab and line break", "a\tb\nc"},
    };
    return cases;
}

using testing::utf8;

// A thousand characters of every kind at once, more of them absent from the
// layout than there are spare keycodes.
std::string thousandMixed() {
    const std::u32string pieces[] = {U"Gr\u00fc\u00dfe, ", U"caf\u00e9 ", U"\u20ac5 \u2192 ",
                                     U"\u2713 ", U"\u4e2d\u6587 ", U"\U0001F600 ", U"\u03b1\u03b2 ",
                                     U"\u041f\u0440\u0438\u0432\u0435\u0442\n", U"x\ty "};
    std::u32string text;
    for (std::size_t i = 0; text.size() < 1000; ++i) text += pieces[i % std::size(pieces)];
    text.resize(1000);
    return utf8(text);
}

// `count` different characters from `first` on.
std::string distinct(char32_t first, std::size_t count) {
    std::u32string text;
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char32_t>(first + i);
    return utf8(text);
}

// How two texts differ, in characters: how many of the expected are missing
// or wrong, so that a failure of a long text reads in one line.
std::string difference(const std::string& expected, const std::string& got) {
    const auto decode = [](const std::string& bytes) {
        std::u32string points;
        for (std::size_t i = 0; i < bytes.size();) {
            const unsigned char lead = static_cast<unsigned char>(bytes[i]);
            const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
            for (int k = 1; k < length && i + k < bytes.size(); ++k) {
                c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            }
            points += c;
            i += static_cast<std::size_t>(length);
        }
        return points;
    };
    const std::u32string want = decode(expected), have = decode(got);
    if (want == have) return "";
    std::size_t same = 0;
    for (std::size_t i = 0; i < std::min(want.size(), have.size()); ++i) same += want[i] == have[i];
    return std::to_string(want.size()) + " characters expected, " + std::to_string(have.size()) +
           " arrived, " + std::to_string(want.size() - same) + " of them not where expected";
}

constexpr unsigned shift = 0x20000, control = 0x40000;

struct KeyCase {
    int code;
    unsigned flags;
    std::string types; // what the layout makes of it
    bool terminalOnly = false; // a control character: only a terminal takes it as text
};

struct KeyboardSetup {
    const char* name;
    std::vector<std::string> layout; // setxkbmap's arguments
    int group = 0;                   // the group locked
    bool capsLock = false;
    bool numLock = false;
    std::vector<KeyCase> keys;
    bool thousand = false; // the 1000-character text too
};

// Key presses name places on the keyboard: A, Z, Q, 1, Shift+1, the slash
// key, keypad 1 and 9, and Control+U (a terminal's control character, or the
// letter when the layout has no Latin group to fall back on).
std::vector<KeyCase> keysOf(const char* a, const char* z, const char* q, const char* one,
                            const char* bang, const char* slash, const char* controlU = "\x15") {
    return {{0, 0, a},          {6, 0, z},           {12, 0, q},
            {18, 0, one},       {18, shift, bang},   {44, 0, slash},
            {83, 0, "1"},       {92, 0, "9"},        {32, control, controlU, true}};
}

std::vector<KeyboardSetup> setups() {
    const char* const ru[] = {"\u0444", "\u044f", "\u0439", "1", "!", "."};
    return {
        {"us", {"-layout", "us"}, 0, false, false, keysOf("a", "z", "q", "1", "!", "/"), true},
        {"de", {"-layout", "de"}, 0, false, false, keysOf("a", "y", "q", "1", "!", "-")},
        {"fr", {"-layout", "fr"}, 0, false, false, keysOf("q", "w", "a", "&", "1", "!")},
        {"ru", {"-layout", "ru"}, 0, false, false,
         keysOf(ru[0], ru[1], ru[2], ru[3], ru[4], ru[5], "\u0433")},
        {"us_ru_second_group", {"-layout", "us,ru"}, 1, false, false,
         keysOf(ru[0], ru[1], ru[2], ru[3], ru[4], ru[5]), true},
        {"us_caps_lock", {"-layout", "us"}, 0, true, false,
         keysOf("A", "Z", "Q", "1", "!", "/")},
        {"us_num_lock", {"-layout", "us"}, 0, false, true, keysOf("a", "z", "q", "1", "!", "/")},
    };
}

void PrintTo(const KeyboardSetup& setup, std::ostream* out) { *out << setup.name; }

// --- the desktop of one set-up ---

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Desktop {
public:
    bool start(const KeyboardSetup& setup) {
        char dir[] = "/tmp/kestrum-apps-XXXXXX";
        if (!mkdtemp(dir)) return false;
        folder = dir;
        server = e2e::startXServer();
        if (server.pid <= 0) return false;
        if (runToEnd(std::vector<std::string>{"setxkbmap"} + setup.layout, server.name()) != 0) {
            return false;
        }
        display = XOpenDisplay(server.name().c_str());
        if (!display) return false;
        XSetErrorHandler(ignoreErrors);
        unsigned locks = (setup.capsLock ? LockMask : 0) | (setup.numLock ? numLockMask() : 0);
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask | numLockMask(), locks);
        XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(setup.group));
        XSync(display, False);
        return true;
    }

    App& launch(Kind kind, double slow = 0) {
        apps.push_back(startApp(kind, server.name(), folder, slow));
        return apps.back();
    }

    bool startAgent() {
        agent.child = testing::startChild(KESTRUM_BINARY, {"serve"}, {"DISPLAY=" + server.name()});
        return testing::readLine(agent.child) == "ready";
    }

    XkbStateRec state() {
        XkbStateRec s{};
        XkbGetState(display, XkbUseCoreKbd, &s);
        return s;
    }

    unsigned numLockMask() { return XkbKeysymToModifiers(display, XK_Num_Lock); }

    ~Desktop() {
        if (agent.child.pid > 0) {
            const auto finished = testing::finish(agent.child);
            EXPECT_EQ(finished.err, "");
        }
        for (App& app : apps) stopApp(app);
        if (display) XCloseDisplay(display);
        e2e::stopXServer(server);
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }

    XServer server;
    Display* display = nullptr;
    std::string folder;
    std::vector<App> apps;
    Agent agent;
};

std::string visible(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// --- the tests ---

class Layouts : public ::testing::TestWithParam<KeyboardSetup> {};

TEST_P(Layouts, EveryApplicationReceivesExactlyTheTextAndKeys) {
    const KeyboardSetup& setup = GetParam();
    Desktop desktop;
    ASSERT_TRUE(desktop.start(setup)) << "no private X server with layout " << setup.name;
    for (const Kind kind : {Kind::xterm, Kind::tk, Kind::gtk}) {
        const App& app = desktop.launch(kind);
        ASSERT_NE(app.window, 0u) << app.name << " did not start";
    }
    ASSERT_TRUE(desktop.startAgent());
    const XkbStateRec before = desktop.state();

    for (App& app : desktop.apps) {
        SCOPED_TRACE(app.name);
        ASSERT_TRUE(giveFocus(desktop.display, app));
        std::vector<TextCase> cases = textCases();
        if (setup.thousand) cases.push_back({"1000 mixed characters", thousandMixed()});
        for (const TextCase& c : cases) {
            ASSERT_EQ(desktop.agent.type(c.text), "ok") << c.name;
            const std::string expected = received(app, c.text);
            EXPECT_EQ(visible(arrived(app, expected.size())), visible(expected)) << c.name;
        }
        std::string expected;
        for (const KeyCase& key : setup.keys) {
            if (key.terminalOnly && app.kind != Kind::xterm) continue;
            ASSERT_EQ(desktop.agent.press(key.code, key.flags), "ok");
            expected += key.types;
        }
        EXPECT_EQ(visible(arrived(app, expected.size())), visible(expected)) << "key presses";
        // The replies came with the locks and the group as they were.
        const XkbStateRec after = desktop.state();
        EXPECT_EQ(after.locked_mods, before.locked_mods);
        EXPECT_EQ(after.locked_group, before.locked_group);
    }
}

INSTANTIATE_TEST_SUITE_P(Apps, Layouts, ::testing::ValuesIn(setups()),
                         [](const ::testing::TestParamInfo<KeyboardSetup>& info) {
                             return std::string(info.param.name);
                         });

// The issue's text of symbols, letters of other scripts, CJK and an emoji.
const std::string mixed = "\u20ac \u00a3 \u2713 \u2192 \u2026 \u041f\u0440\u0438\u0432\u0435\u0442 "
                          "\u4e2d\u6587 \U0001F600 \u03b1\u03b2\u03b3";

// Applications that take 200 ms over every key: they read the keymap long
// after the press, and after the reply.
TEST(Apps, ApplicationsWithASlowKeyHandlerReceiveExactlyTheText) {
    Desktop desktop;
    ASSERT_TRUE(desktop.start(setups()[0]));
    desktop.launch(Kind::tk, 0.2);
    desktop.launch(Kind::gtk, 0.2);
    for (const App& app : desktop.apps) ASSERT_NE(app.window, 0u) << app.name << " did not start";
    ASSERT_TRUE(desktop.startAgent());
    const std::string text = "\u00e9\u20ac \u4e2d\U0001F600\u0416";
    for (App& app : desktop.apps) {
        SCOPED_TRACE(app.name);
        ASSERT_TRUE(giveFocus(desktop.display, app));
        ASSERT_EQ(desktop.agent.type(text), "ok");
        EXPECT_EQ(arrived(app, text.size(), 20), text);
    }
}

// An application that takes 10 ms over every key falls seconds behind a
// text of 500 new characters, more than the keymap has places, and is still
// at it when the agent's input ends with the reply. GTK answers pings, and
// so does Tk without listing them; asked as they catch up, no place is bound
// again before they have translated its press, and the agent that is ending
// waits for them before the layout goes back. Its exit takes as long as the
// application lags.
class Lagging : public ::testing::TestWithParam<Kind> {};

TEST_P(Lagging, AnApplicationThatLagsButAnswersGetsEveryCharacterEvenAsTheAgentEnds) {
    Desktop desktop;
    ASSERT_TRUE(desktop.start(setups()[0]));
    App& app = desktop.launch(GetParam(), 0.01);
    ASSERT_NE(app.window, 0u) << app.name << " did not start";
    ASSERT_TRUE(desktop.startAgent());
    ASSERT_TRUE(giveFocus(desktop.display, app));
    const std::string text = distinct(0x5200, 500);
    ASSERT_EQ(desktop.agent.type(text), "ok");
    const testing::Finished finished = testing::finish(desktop.agent.child);
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.err, "");
    EXPECT_EQ(difference(text, arrived(app, text.size(), 60)), "");
}

INSTANTIATE_TEST_SUITE_P(Apps, Lagging, ::testing::Values(Kind::tk, Kind::gtk),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return std::string(nameOf(info.param));
                         });

// More distinct characters absent from the layout than the keymap has
// places, in texts one after the other: places are bound again while the
// applications translate, and every character still arrives as itself.
TEST(Apps, ManyDistinctCharactersAbsentFromTheLayoutArriveExactly) {
    Desktop desktop;
    ASSERT_TRUE(desktop.start(setups()[0]));
    for (const Kind kind : {Kind::xterm, Kind::tk, Kind::gtk}) {
        const App& app = desktop.launch(kind);
        ASSERT_NE(app.window, 0u) << app.name << " did not start";
    }
    ASSERT_TRUE(desktop.startAgent());
    char32_t first = 0x4E00;
    for (App& app : desktop.apps) {
        SCOPED_TRACE(app.name);
        ASSERT_TRUE(giveFocus(desktop.display, app));
        for (int run = 0; run < 2; ++run, first += 500) {
            const std::string text = distinct(first, 500);
            ASSERT_EQ(desktop.agent.type(text), "ok");
            EXPECT_EQ(difference(text, arrived(app, text.size(), 30)), "") << "run " << run + 1;
        }
    }
}

// The keymap as the core protocol lists it: what borrowing a keycode changes.
std::vector<KeySym> coreKeymap(Display* d) {
    int first = 0, last = 0, perCode = 0;
    XDisplayKeycodes(d, &first, &last);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(first), last - first + 1, &perCode);
    std::vector<KeySym> all(syms, syms + (last - first + 1) * perCode);
    XFree(syms);
    return all;
}

// The Russian layout lists its letters under their older keysym names
// (Cyrillic_ef): each is typed with its own key, so the keymap never changes.
TEST(Apps, TheLayoutsOwnLettersAreTypedWithItsKeys) {
    Desktop desktop;
    ASSERT_TRUE(desktop.start(setups()[3]));
    ASSERT_EQ(std::string(setups()[3].name), "ru");
    for (const Kind kind : {Kind::xterm, Kind::tk, Kind::gtk}) {
        const App& app = desktop.launch(kind);
        ASSERT_NE(app.window, 0u) << app.name << " did not start";
    }
    ASSERT_TRUE(desktop.startAgent());
    const std::vector<KeySym> before = coreKeymap(desktop.display);
    const std::string letters = distinct(0x0430, 32) + "\u0451" + distinct(0x0410, 32) + "\u0401";
    for (App& app : desktop.apps) {
        SCOPED_TRACE(app.name);
        ASSERT_TRUE(giveFocus(desktop.display, app));
        ASSERT_EQ(desktop.agent.type(letters), "ok");
        EXPECT_TRUE(coreKeymap(desktop.display) == before) << "a keycode was borrowed";
        EXPECT_EQ(difference(letters, arrived(app, letters.size())), "");
    }
}

// A key of the keypad types a character too, with or without Num Lock.
bool isCharacterOrStateKeysym(KeySym sym) {
    return xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym)) != 0 ||
           (sym >= XK_KP_Space && sym <= XK_KP_Equal) || (sym >= XK_Shift_L && sym <= XK_Hyper_R) ||
           (sym >= XK_ISO_Lock && sym <= XK_ISO_Last_Group_Lock) || sym == XK_Mode_switch ||
           sym == XK_Num_Lock || sym == XK_Scroll_Lock;
}

// Another client binds keycodes to characters of its own and never gives
// them back, as a virtual keyboard such as xvkbd does: every keycode without
// keysyms, and, with `functionKeys`, every keycode of function keys too
// (those whose keysyms type no character and set no modifier).
int takeKeycodes(Display* d, bool functionKeys) {
    int first = 0, last = 0, perCode = 0;
    XDisplayKeycodes(d, &first, &last);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(first), last - first + 1, &perCode);
    XModifierKeymap* modifiers = XGetModifierMapping(d);
    int taken = 0;
    for (int code = first; code <= last; ++code) {
        const KeySym* row = syms + (code - first) * perCode;
        bool empty = true, function = true;
        for (int i = 0; i < perCode; ++i) {
            if (row[i] == NoSymbol) continue;
            empty = false;
            function = function && !isCharacterOrStateKeysym(row[i]);
        }
        for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
            function = function && modifiers->modifiermap[i] != code;
        }
        if (!empty && !(functionKeys && function)) continue;
        std::vector<KeySym> own(static_cast<std::size_t>(perCode), NoSymbol);
        own[0] = 0x1002600 + static_cast<KeySym>(taken++);
        XChangeKeyboardMapping(d, code, perCode, own.data(), 1);
    }
    XFreeModifiermap(modifiers);
    XFree(syms);
    XSync(d, False);
    return taken;
}

// With every spare keycode held by another client, function keys that no
// client grabbed are borrowed for the text, and given back exactly.
TEST(Apps, WithEverySpareKeycodeTakenFunctionKeysAreBorrowedAndGivenBack) {
    Desktop desktop;
    ASSERT_TRUE(desktop.start(setups()[0]));
    for (const Kind kind : {Kind::xterm, Kind::tk, Kind::gtk}) {
        const App& app = desktop.launch(kind);
        ASSERT_NE(app.window, 0u) << app.name << " did not start";
    }
    ASSERT_TRUE(desktop.startAgent());
    ASSERT_GT(takeKeycodes(desktop.display, false), 0);
    const std::vector<KeySym> taken = coreKeymap(desktop.display);
    const std::string text = "ab \u00e9\u20ac\u4e2d cd" + distinct(0x3041, 40);
    for (App& app : desktop.apps) {
        SCOPED_TRACE(app.name);
        ASSERT_TRUE(giveFocus(desktop.display, app));
        ASSERT_EQ(desktop.agent.type(text), "ok");
        EXPECT_EQ(difference(text, arrived(app, text.size())), "");
    }
    const double deadline = now() + 5;
    while (coreKeymap(desktop.display) != taken && now() < deadline) sleepFor(0.05);
    EXPECT_TRUE(coreKeymap(desktop.display) == taken) << "the function keys were not given back";
}

// With nothing left to borrow the text is not "ok": it stops at the first
// character no key types, having typed the ones before it.
TEST(Apps, WhenNoKeycodeCanBeBorrowedTheTextStopsAtTheFirstCharacterWithoutAKey) {
    Desktop desktop;
    ASSERT_TRUE(desktop.start(setups()[0]));
    for (const Kind kind : {Kind::xterm, Kind::tk, Kind::gtk}) {
        const App& app = desktop.launch(kind);
        ASSERT_NE(app.window, 0u) << app.name << " did not start";
    }
    ASSERT_TRUE(desktop.startAgent());
    ASSERT_GT(takeKeycodes(desktop.display, true), 0);
    for (App& app : desktop.apps) {
        SCOPED_TRACE(app.name);
        ASSERT_TRUE(giveFocus(desktop.display, app));
        EXPECT_EQ(desktop.agent.type("ab\u20accd"), "err text cannot type character 3");
        EXPECT_EQ(arrived(app, 2), "ab");
        ASSERT_EQ(desktop.agent.type("ok"), "ok");
        EXPECT_EQ(arrived(app, 2), "ok");
    }
}

// Every core kept busy twice over by processes that only spin.
class Hogs {
public:
    Hogs() {
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < 2 * cores; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spins = 0;
                for (;;) spins = spins + 1;
            }
            if (pid > 0) pids.push_back(pid);
        }
    }
    ~Hogs() {
        for (const pid_t pid : pids) kill(pid, SIGKILL);
        for (const pid_t pid : pids) waitpid(pid, nullptr, 0);
    }
    std::vector<pid_t> pids;
};

TEST(Apps, OnABusyMachineEveryApplicationReceivesExactlyTheText) {
    Desktop desktop;
    ASSERT_TRUE(desktop.start(setups()[0]));
    for (const Kind kind : {Kind::xterm, Kind::tk, Kind::gtk}) {
        const App& app = desktop.launch(kind);
        ASSERT_NE(app.window, 0u) << app.name << " did not start";
    }
    ASSERT_TRUE(desktop.startAgent());
    const Hogs hogs;
    for (App& app : desktop.apps) {
        SCOPED_TRACE(app.name);
        ASSERT_TRUE(giveFocus(desktop.display, app));
        for (int run = 0; run < 3; ++run) {
            ASSERT_EQ(desktop.agent.type(mixed), "ok");
            EXPECT_EQ(arrived(app, mixed.size(), 20), mixed) << "run " << run + 1;
        }
    }
}

} // namespace
} // namespace kestrum::apps
