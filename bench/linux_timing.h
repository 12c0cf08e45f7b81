// What the Linux desktop benchmarks share: timing a command's round trip through
// kestrum serve, the move command they send, and a sleep slept the way the
// agent sleeps its pauses (without the kernel's timer slack).
#pragma once

#include "support/child.h"

#include <sys/prctl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace kestrum::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One command and its reply; the reply must be "ok", or the run ends.
inline double roundTrip(testing::Child& agent, const std::string& command) {
    const auto start = Clock::now();
    testing::writeAll(agent, command + "\n");
    const std::string reply = testing::readLine(agent, std::chrono::seconds(60));
    const double seconds = secondsSince(start);
    if (reply != "ok") {
        std::fprintf(stderr, "unexpected reply to %s: %s\n", command.c_str(), reply.c_str());
        std::exit(1);
    }
    return seconds;
}

// The i-th of a run of moves, over a few hundred points.
inline std::string move(int i) {
    return "{\"op\":\"move\",\"x\":" + std::to_string(100 + i % 500) + ",\"y\":" +
           std::to_string(100 + i % 300) + "}";
}

inline void sleepMicros(long micros) {
    static const bool precise = [] {
        prctl(PR_SET_TIMERSLACK, 1UL);
        return true;
    }();
    (void)precise;
    timespec left{micros / 1000000, (micros % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace kestrum::bench
