// Measures how fast an agent answers {"op":"ping"} through pipes, against the
// echo agent in the same run:
//   lockstep   one line written, its reply awaited, N times: median round trip
//   pipelined  N lines written by one thread while another reads the replies:
//              replies per second
// Usage: kestrum_serve_bench <kestrum> <echo agent> [lines] [rounds]
#include "support/child.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using kestrum::testing::Child;

const std::string pingLine = "{\"op\":\"ping\"}\n";

struct Agent {
    const char* name;
    std::string binary;
    std::vector<std::string> arguments;
};

// Blocks until `lines` more line feeds have arrived; false at the end.
bool awaitLines(Child& child, std::size_t lines) {
    char buffer[65536];
    while (lines > 0) {
        const ssize_t count = ::read(child.out, buffer, sizeof buffer);
        if (count <= 0) return false;
        lines -= static_cast<std::size_t>(std::count(buffer, buffer + count, '\n'));
    }
    return true;
}

Child started(const Agent& agent) {
    Child child = kestrum::testing::startChild(agent.binary, agent.arguments);
    if (child.pid < 0 || !awaitLines(child, 1)) {
        std::fprintf(stderr, "%s did not start\n", agent.name);
        std::exit(1);
    }
    return child;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Median round trip in microseconds. Replies are only "ok" lines, one
// read per line suffices as long as the agent writes each in one go.
double lockstep(const Agent& agent, std::size_t lines) {
    Child child = started(agent);
    std::vector<double> trips;
    trips.reserve(lines);
    for (std::size_t i = 0; i < lines; ++i) {
        const auto start = Clock::now();
        kestrum::testing::writeAll(child, pingLine);
        if (!awaitLines(child, 1)) break;
        trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    kestrum::testing::finish(child);
    return median(trips);
}

// Replies per second with every line written ahead.
double pipelined(const Agent& agent, std::size_t lines) {
    Child child = started(agent);
    std::string all;
    all.reserve(pingLine.size() * lines);
    for (std::size_t i = 0; i < lines; ++i) all += pingLine;
    const auto start = Clock::now();
    std::thread writer([&child, &all] { kestrum::testing::writeAll(child, all); });
    const bool complete = awaitLines(child, lines);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    kestrum::testing::finish(child);
    if (!complete) {
        std::fprintf(stderr, "%s stopped answering\n", agent.name);
        std::exit(1);
    }
    return static_cast<double>(lines) / seconds;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <kestrum> <echo agent> [lines] [rounds]\n", argv[0]);
        return 2;
    }
    const Agent kestrum{"kestrum serve", argv[1], {"serve"}};
    const Agent echo{"echo agent", argv[2], {}};
    const std::size_t lines = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 50000;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 9;

    // The two agents take turns, the one going first alternating, so that a
    // slow spell of the machine falls on both alike. Each ratio is taken
    // within a round and the median ratio over the rounds is reported.
    std::vector<double> tripK, tripE, rateK, rateE, tripRatios, rateRatios;
    for (int round = 0; round < rounds; ++round) {
        const bool echoFirst = round % 2 == 0;
        const Agent& first = echoFirst ? echo : kestrum;
        const Agent& second = echoFirst ? kestrum : echo;
        const double tripFirst = lockstep(first, lines);
        const double tripSecond = lockstep(second, lines);
        const double rateFirst = pipelined(first, lines);
        const double rateSecond = pipelined(second, lines);
        tripE.push_back(echoFirst ? tripFirst : tripSecond);
        tripK.push_back(echoFirst ? tripSecond : tripFirst);
        rateE.push_back(echoFirst ? rateFirst : rateSecond);
        rateK.push_back(echoFirst ? rateSecond : rateFirst);
        tripRatios.push_back(tripK.back() / tripE.back());
        rateRatios.push_back(rateK.back() / rateE.back());
    }
    const double tripRatio = median(tripRatios);
    const double rateRatio = median(rateRatios);
    std::printf("%zu lines, %d rounds, medians over the rounds\n", lines, rounds);
    std::printf("%-14s %22s %26s\n", "", "lockstep round trip (us)", "pipelined (replies/s)");
    std::printf("%-14s %22.2f %26.0f\n", echo.name, median(tripE), median(rateE));
    std::printf("%-14s %22.2f %26.0f\n", kestrum.name, median(tripK), median(rateK));
    std::printf("lockstep round trip: %.3fx the echo agent's (goal at most 1.2x) %s\n", tripRatio,
                tripRatio <= 1.2 ? "met" : "MISSED");
    std::printf("pipelined throughput: %.3fx the echo agent's (goal at least 0.8x) %s\n", rateRatio,
                rateRatio >= 0.8 ? "met" : "MISSED");
    return 0;
}
