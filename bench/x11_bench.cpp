// Benchmarks of kestrum serve on a real X server (DISPLAY), each reported as a
// ratio against a baseline measured in the same run:
//   1. the "move" round trip against one `xdotool mousemove` process per move;
//   2. typing 1000 characters, half of them absent from the layout, against
//      the 3.0 s of pauses the text is made of;
//   3. a drag against its 340 ms of pauses.
// Each pause is a plain sleep, and a sleep overshoots by the machine's wake-up
// latency; the same sleeps, slept by this process, are measured alongside, and
// so is the least a client can do per character (a key press and release
// through XTest, a round trip so that the server has them, then the pause),
// so that the agent's own overhead can be told from the machine's.
#include "support/child.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using kestrum::testing::Child;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One command and its reply; the reply must be "ok".
double roundTrip(Child& agent, const std::string& command) {
    const auto start = Clock::now();
    kestrum::testing::writeAll(agent, command + "\n");
    const std::string reply = kestrum::testing::readLine(agent, std::chrono::seconds(60));
    const double seconds = secondsSince(start);
    if (reply != "ok") {
        std::fprintf(stderr, "unexpected reply to %s: %s\n", command.c_str(), reply.c_str());
        std::exit(1);
    }
    return seconds;
}

std::string move(int i) {
    return "{\"op\":\"move\",\"x\":" + std::to_string(100 + i % 500) + ",\"y\":" +
           std::to_string(100 + i % 300) + "}";
}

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

// 1000 characters: every other one a letter of the layout, the others CJK
// ideographs that no layout key carries (each a new one).
std::string halfAbsentText() {
    std::string text;
    for (int i = 0; i < 500; ++i) {
        text += static_cast<char>('a' + i % 26);
        const char32_t ideograph = 0x4E00 + static_cast<char32_t>(i);
        text += static_cast<char>(0xE0 | (ideograph >> 12));
        text += static_cast<char>(0x80 | ((ideograph >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (ideograph & 0x3F));
    }
    return text;
}

// The pauses alone, slept the way the agent sleeps them.
double sleeps(const std::vector<long>& micros) {
    prctl(PR_SET_TIMERSLACK, 1UL);
    const auto start = Clock::now();
    for (const long pause : micros) {
        timespec left{pause / 1000000, (pause % 1000000) * 1000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    return secondsSince(start);
}

// 1000 characters the least way: press and release a key of the layout, wait
// until the server has them, pause 3 ms.
double leastTyping() {
    prctl(PR_SET_TIMERSLACK, 1UL);
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    const KeyCode key = XKeysymToKeycode(d, 'a');
    const auto start = Clock::now();
    for (int i = 0; i < 1000; ++i) {
        XTestFakeKeyEvent(d, key, True, CurrentTime);
        XTestFakeKeyEvent(d, key, False, CurrentTime);
        XSync(d, False);
        timespec left{0, 3000000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    const double seconds = secondsSince(start);
    XCloseDisplay(d);
    return seconds;
}

std::vector<long> dragPauses() {
    std::vector<long> pauses{40000, 60000};
    pauses.insert(pauses.end(), 12, 15000);
    pauses.push_back(60000);
    return pauses;
}

} // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no DISPLAY\n");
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

    const double typing = roundTrip(agent, "{\"op\":\"text\",\"s\":\"" + halfAbsentText() + "\"}");
    const double letters = roundTrip(agent, "{\"op\":\"text\",\"s\":\"" +
                                                std::string(1000, 'a') + "\"}");
    const double typingSleeps = sleeps(std::vector<long>(1000, 3000));
    const double least = leastTyping();
    std::printf("text of 1000 characters, 500 absent from the layout: %.3f s = %.4f x its 3.0 s "
                "of pauses\n  1000 letters of the layout: %.3f s = %.4f x\n  the 1000 sleeps "
                "alone here: %.3f s = %.4f x\n  the least client (XTest key, XSync, sleep) x "
                "1000: %.3f s = %.4f x\n",
                typing, typing / 3.0, letters, letters / 3.0, typingSleeps, typingSleeps / 3.0,
                least, least / 3.0);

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
    return 0;
}
