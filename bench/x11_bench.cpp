// Benchmarks of kestrum serve on a real X server (DISPLAY), each reported as a
// ratio against a baseline measured in the same run:
//   1. the "move" round trip against one `xdotool mousemove` process per move;
//   2. typing 1000 characters, half of them absent from the layout, into
//      xterm, against the least an XTest client needs for 1000 characters
//      (below); and 500 distinct characters all absent from the layout
//      (CJK), against the least for 500, five runs each;
//   3. 33 Russian letters under the Russian layout, which lists them under
//      older keysym names, against 33 Latin letters under the US layout;
//   4. the reply to a one-character text whose character the layout lacks
//      (bound afresh each time) against one whose character it has;
//   5. a drag against its 340 ms of pauses.
// Each pause is a plain sleep, and a sleep overshoots by the machine's wake-up
// latency; the same sleeps, slept by this process, are measured alongside, and
// so is the least a client can do per character (a key press and release
// through XTest, a round trip so that the server has them, then the pause),
// so that the agent's own overhead can be told from the machine's.
#include "linux_timing.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

using kestrum::testing::Child;
using kestrum::bench::Clock;
using kestrum::bench::move;
using kestrum::bench::roundTrip;
using kestrum::bench::secondsSince;
using kestrum::bench::sleepMicros;

namespace {

double xdotoolMoves(int count) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const std::string command = "xdotool mousemove " + std::to_string(100 + i % 500) + " " +
                                    std::to_string(100 + i % 300);
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "xdotool failed\n");
            std::exit(1);
        }
    }
    return secondsSince(start) / count;
}

void appendUtf8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// 1000 characters: every other one a letter of the layout, the others CJK
// ideographs that no layout key carries, `distinct` different ones in turn
// (from `first` on, so that each text can use ideographs of its own).
std::string halfAbsentText(int distinct, char32_t first) {
    std::string text;
    for (int i = 0; i < 500; ++i) {
        text += static_cast<char>('a' + i % 26);
        appendUtf8(text, first + static_cast<char32_t>(i % distinct));
    }
    return text;
}

std::string textCommand(const std::string& text) {
    return "{\"op\":\"text\",\"s\":\"" + text + "\"}";
}

// `count` ideographs that no layout key carries, each a different one.
std::string distinctIdeographs(int count, char32_t first) {
    std::string text;
    for (int i = 0; i < count; ++i) appendUtf8(text, first + static_cast<char32_t>(i));
    return text;
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

Spread spread(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.front(), samples.back()};
}

// The layout's own letters under older keysym names: as fast as Latin ones,
// five runs interleaved, each layout set with setxkbmap.
void layoutLetters(Child& agent) {
    std::string russian, latin;
    for (char32_t c = 0x0430; c < 0x0430 + 32; ++c) appendUtf8(russian, c);
    appendUtf8(russian, 0x0451);
    latin = "abcdefghijklmnopqrstuvwxyzabcdefg";
    std::vector<double> ratios;
    for (int run = 0; run < 5; ++run) {
        if (std::system("setxkbmap -layout ru") != 0) return;
        const double ru = roundTrip(agent, textCommand(russian));
        if (std::system("setxkbmap -layout us") != 0) return;
        const double us = roundTrip(agent, textCommand(latin));
        ratios.push_back(ru / us);
    }
    const Spread r = spread(ratios);
    std::printf("33 Russian letters under ru against 33 Latin letters under us: %.3f x (%.3f-%.3f)\n",
                r.median, r.low, r.high);
}

// Replies to one-character texts: `rounds` rounds of 20 characters each
// absent from the layout, every one bound afresh (the agent gives its
// bindings back when idle, so each round starts after an idle second and
// a half), against the same number of texts of a letter of the layout.
void oneCharacterReplies(Child& agent) {
    constexpr int rounds = 10, perRound = 20;
    std::vector<double> borrowed, present;
    char32_t next = 0x5000;
    for (int round = 0; round < rounds; ++round) {
        timespec idle{1, 500000000};
        nanosleep(&idle, nullptr);
        for (int i = 0; i < perRound; ++i) {
            std::string one;
            appendUtf8(one, next++);
            borrowed.push_back(roundTrip(agent, textCommand(one)));
            present.push_back(roundTrip(agent, textCommand("a")));
        }
    }
    const Spread b = spread(borrowed), p = spread(present);
    std::printf("reply to a one-character text (%d each): absent from the layout %.2f ms "
                "(%.2f-%.2f), in the layout %.2f ms (%.2f-%.2f): %.3f x\n",
                rounds * perRound, b.median * 1e3, b.low * 1e3, b.high * 1e3, p.median * 1e3,
                p.low * 1e3, p.high * 1e3, b.median / p.median);
}

// The pauses alone, slept the way the agent sleeps them.
double sleeps(const std::vector<long>& micros) {
    const auto start = Clock::now();
    for (const long pause : micros) sleepMicros(pause);
    return secondsSince(start);
}

// Characters the least way: press and release a key of the layout, wait
// until the server has them, pause 3 ms.
double leastTyping(int count = 1000) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    const KeyCode key = XKeysymToKeycode(d, 'a');
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        XTestFakeKeyEvent(d, key, True, CurrentTime);
        XTestFakeKeyEvent(d, key, False, CurrentTime);
        XSync(d, False);
        sleepMicros(3000);
    }
    const double seconds = secondsSince(start);
    XCloseDisplay(d);
    return seconds;
}

// 500 distinct characters absent from the layout in one text, each run with
// ideographs of its own after the agent has been idle, against the least
// client's 500 characters measured just before it.
void distinctAbsent(Child& agent) {
    constexpr int runs = 5, count = 500;
    std::vector<double> ratios, texts, floors;
    for (int run = 0; run < runs; ++run) {
        timespec idle{1, 500000000};
        nanosleep(&idle, nullptr);
        floors.push_back(leastTyping(count));
        const std::string text = distinctIdeographs(count, 0x6000 + 0x200 * run);
        texts.push_back(roundTrip(agent, textCommand(text)));
        ratios.push_back(texts.back() / floors.back());
    }
    const Spread t = spread(texts), f = spread(floors), r = spread(ratios);
    std::printf("text of %d distinct characters absent from the layout (CJK): %.3f s (%.3f-%.3f)"
                "\n  least client x %d: %.3f s (%.3f-%.3f)\n  ratio: %.3f x (%.3f-%.3f)\n",
                count, t.median, t.low, t.high, count, f.median, f.low, f.high, r.median, r.low,
                r.high);
}

std::vector<long> dragPauses() {
    std::vector<long> pauses{40000, 60000};
    pauses.insert(pauses.end(), 12, 15000);
    pauses.push_back(60000);
    return pauses;
}

// A real client for the text to go to: xterm, its input read by `cat` and
// thrown away, with the focus. Its pid, or -1 when it did not start.
pid_t startTypingTarget() {
    char path[] = "/tmp/kestrum-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return -1;
    close(fd);
    std::string script = "echo $WINDOWID > ";
    script += path;
    script += "; stty raw -echo; exec cat > /dev/null";
    const char* argv[] = {"xterm", "-e", "sh", "-c", script.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xterm", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    unsigned long window = 0;
    for (int i = 0; pid > 0 && window == 0 && i < 400; ++i) {
        std::ifstream(path) >> window;
        if (window == 0) usleep(50000);
    }
    std::remove(path);
    Display* d = XOpenDisplay(nullptr);
    if (!d || window == 0) {
        if (d) XCloseDisplay(d);
        return pid;
    }
    XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return pid;
}

} // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no DISPLAY\n");
        return 1;
    }
    const pid_t target = startTypingTarget();
    if (target < 0) {
        std::fprintf(stderr, "xterm did not start\n");
        return 1;
    }
    Child agent = kestrum::testing::startChild(KESTRUM_BINARY, {"serve"});
    if (kestrum::testing::readLine(agent) != "ready") return 1;

    constexpr int moves = 2000;
    for (int i = 0; i < 100; ++i) roundTrip(agent, move(i)); // warm up
    double total = 0;
    for (int i = 0; i < moves; ++i) total += roundTrip(agent, move(i));
    const double serveMove = total / moves;
    const double xdotoolMove = xdotoolMoves(200);
    std::printf("move round trip: kestrum serve %.1f us, xdotool process %.1f us: %.0fx faster\n",
                serveMove * 1e6, xdotoolMove * 1e6, xdotoolMove / serveMove);

    // Each text starts with the agent idle, so that its absent characters
    // are bound afresh.
    const auto typeAfterIdle = [&agent](const std::string& text) {
        timespec idle{1, 500000000};
        nanosleep(&idle, nullptr);
        return roundTrip(agent, textCommand(text));
    };
    const double least = leastTyping();
    const double typingFew = typeAfterIdle(halfAbsentText(30, 0x4E00));
    const double typingMany = typeAfterIdle(halfAbsentText(500, 0x4F00));
    const double letters = typeAfterIdle(std::string(1000, 'a'));
    const double typingSleeps = sleeps(std::vector<long>(1000, 3000));
    std::printf("text of 1000 characters against the least client (XTest key, XSync, 3 ms "
                "sleep) x 1000, %.3f s:\n"
                "  500 of them absent from the layout, 30 distinct: %.3f s = %.4f x\n"
                "  500 of them absent from the layout, 500 distinct: %.3f s = %.4f x\n"
                "  1000 letters of the layout: %.3f s = %.4f x\n"
                "  the 1000 sleeps alone here: %.3f s = %.4f x\n",
                least, typingFew, typingFew / least, typingMany, typingMany / least, letters,
                letters / least, typingSleeps, typingSleeps / least);

    distinctAbsent(agent);
    layoutLetters(agent);
    oneCharacterReplies(agent);

    double drags = 0;
    constexpr int dragCount = 10;
    for (int i = 0; i < dragCount; ++i) {
        drags += roundTrip(agent, "{\"op\":\"drag\",\"x1\":100,\"y1\":100,\"x2\":400,\"y2\":300}");
    }
    const double drag = drags / dragCount;
    double dragSleeps = 0;
    for (int i = 0; i < dragCount; ++i) dragSleeps += sleeps(dragPauses());
    dragSleeps /= dragCount;
    std::printf("drag: %.1f ms = %.4f x its 340 ms of pauses (its 15 sleeps alone here: %.1f ms = "
                "%.4f x)\n", drag * 1e3, drag / 0.340, dragSleeps * 1e3, dragSleeps / 0.340);

    kestrum::testing::closeInput(agent);
    kestrum::testing::finish(agent);
    kill(target, SIGTERM);
    waitpid(target, nullptr, 0);
    return 0;
}
