// Benchmarks of kestrum serve on a real X server (DISPLAY), each reported as a
// ratio against a baseline measured in the same run:
//   1. the "move" round trip against one `xdotool mousemove` process per move;
//   2. typing 1000 characters, half of them absent from the layout, against
//      the 3.0 s of pauses the text is made of;
//   3. a drag against its 340 ms of pauses.
#include "support/child.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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
    std::printf("text of 1000 characters, 500 absent from the layout: %.3f s = %.4f x its 3.0 s "
                "of pauses\n", typing, typing / 3.0);

    double drags = 0;
    constexpr int dragCount = 10;
    for (int i = 0; i < dragCount; ++i) {
        drags += roundTrip(agent, "{\"op\":\"drag\",\"x1\":100,\"y1\":100,\"x2\":400,\"y2\":300}");
    }
    const double drag = drags / dragCount;
    std::printf("drag: %.1f ms = %.4f x its 340 ms of pauses\n", drag * 1e3, drag / 0.340);

    kestrum::testing::closeInput(agent);
    kestrum::testing::finish(agent);
    return 0;
}
