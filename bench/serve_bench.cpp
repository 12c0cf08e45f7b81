// Measures `kestrum serve` against the echo agent, in the same run, through
// pipes:
//   lockstep     one {"op":"ping"} written, its reply awaited, N times:
//                median round trip
//   pipelined    N pings written by one thread while another reads the
//                replies: replies per second
//   allocations  heap allocations per ping, counted by a preloaded counter
//                (Linux): the difference between 2N and N pings, over N
//   start-up     from spawning the agent to its first line, median of 100
//   memory       peak resident memory of the agent for one long line, and
//                for none at all; and while it types a long text on a
//                private Xvfb (the echo agent answers the same line at once)
// The agents take turns within each round, the one going first alternating,
// so that a slow spell of the machine falls on both alike; ratios are taken
// within a round and reported as their median and their range.
// Usage: kestrum_serve_bench <kestrum> <echo agent> [lines] [rounds] [MiB]
#include "e2e/x11/xserver.h"
#include "support/child.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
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
    static char buffer[1 << 16];
    while (lines > 0) {
        const ssize_t count = ::read(child.out, buffer, sizeof buffer);
        if (count <= 0) return false;
        lines -= static_cast<std::size_t>(std::count(buffer, buffer + count, '\n'));
    }
    return true;
}

Child started(const Agent& agent, const std::vector<std::string>& environment = {}) {
    Child child = kestrum::testing::startChild(agent.binary, agent.arguments, environment);
    if (child.pid < 0 || !awaitLines(child, 1)) {
        std::fprintf(stderr, "%s did not start\n", agent.name);
        std::exit(1);
    }
    return child;
}

[[noreturn]] void stopped(const Agent& agent) {
    std::fprintf(stderr, "%s stopped answering\n", agent.name);
    std::exit(1);
}

// The agent's peak resident memory so far in bytes, from /proc where there
// is one: the peak that wait4 reports for a child includes the memory of
// the parent that spawned it, from before the exec.
long peakSoFar(const Child& child) {
    std::ifstream status("/proc/" + std::to_string(child.pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) * 1024L;
    }
    return -1;
}

// Closes the agent's input, waits for it to end and returns its peak
// resident memory in bytes as wait4 reports it.
long finished(Child& child) {
    kestrum::testing::closeInput(child);
    char buffer[4096];
    while (::read(child.out, buffer, sizeof buffer) > 0) {
    }
    ::close(child.out);
    ::close(child.err);
    int status = 0;
    rusage usage{};
    while (::wait4(child.pid, &status, 0, &usage) < 0) {
    }
#ifdef __APPLE__
    return usage.ru_maxrss; // bytes
#else
    return usage.ru_maxrss * 1024L; // kilobytes
#endif
}

// Writes all the lines at once from another thread and waits for as many
// replies.
void answerAll(const Agent& agent, Child& child, const std::string& lines, std::size_t count) {
    std::thread writer([&child, &lines] { kestrum::testing::writeAll(child, lines); });
    const bool complete = awaitLines(child, count);
    writer.join();
    if (!complete) stopped(agent);
}

std::string repeated(const std::string& line, std::size_t times) {
    std::string all;
    all.reserve(line.size() * times);
    for (std::size_t i = 0; i < times; ++i) all += line;
    return all;
}

// Median round trip in microseconds. Replies are only short lines, so one
// read per reply suffices as long as the agent writes each in one go.
double lockstep(const Agent& agent, std::size_t lines) {
    Child child = started(agent);
    std::vector<double> trips;
    trips.reserve(lines);
    for (std::size_t i = 0; i < lines; ++i) {
        const auto start = Clock::now();
        kestrum::testing::writeAll(child, pingLine);
        if (!awaitLines(child, 1)) stopped(agent);
        trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    finished(child);
    std::sort(trips.begin(), trips.end());
    return trips[trips.size() / 2];
}

// Replies per second with every line written ahead.
double pipelined(const Agent& agent, const std::string& pings, std::size_t lines) {
    Child child = started(agent);
    const auto start = Clock::now();
    answerAll(agent, child, pings, lines);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    finished(child);
    return static_cast<double>(lines) / seconds;
}

// Median microseconds from spawning the agent to reading its first line.
double startUp(const Agent& agent) {
    std::vector<double> times;
    for (int i = 0; i < 100; ++i) {
        const auto start = Clock::now();
        Child child = started(agent);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        finished(child);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Heap allocations over a whole run of `lines` pings, or -1 where they
// cannot be counted.
long allocations(const Agent& agent, std::size_t lines) {
#ifdef KESTRUM_ALLOCATION_COUNTER
    const std::string report =
        "/tmp/kestrum-bench-allocations-" + std::to_string(::getpid()) + ".txt";
    Child child = started(agent, {"LD_PRELOAD=" KESTRUM_ALLOCATION_COUNTER,
                                  "KESTRUM_BENCH_ALLOCATIONS=" + report});
    answerAll(agent, child, repeated(pingLine, lines), lines);
    finished(child);
    long count = -1;
    std::ifstream(report) >> count;
    std::remove(report.c_str());
    return count;
#else
    (void)agent;
    (void)lines;
    return -1;
#endif
}

// Peak resident memory of an agent that answered the one line (or none).
long peakMemory(const Agent& agent, const std::string& line) {
    Child child = started(agent);
    if (!line.empty()) {
        kestrum::testing::writeAll(child, line);
        if (!awaitLines(child, 1)) stopped(agent);
    }
    const long peak = peakSoFar(child);
    const long reported = finished(child);
    return peak >= 0 ? peak : reported;
}

// Peak resident memory of kestrum typing the text line on the display, two
// seconds after the whole line has been read and again after four, so that
// memory that grew while it typed would show; the text, hours long, is then
// cut short by a stop. -1 when the agent replied instead of typing.
std::pair<long, long> typingPeaks(const Agent& agent, const std::string& line, int display) {
    Child child = started(agent, {"DISPLAY=:" + std::to_string(display), "KESTRUM_BACKEND=x11"});
    kestrum::testing::writeAll(child, line);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long early = peakSoFar(child);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long late = peakSoFar(child);
    const bool replied = kestrum::testing::readLine(child, std::chrono::milliseconds(1)) != "<timeout>";
    ::kill(child.pid, SIGTERM);
    kestrum::testing::finish(child);
    return replied ? std::pair{-1L, -1L} : std::pair{early, late};
}

struct Spread {
    double median, low, high;
};

Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// For each round: the measure of the echo agent and of kestrum, taken in
// turns, the one going first alternating.
struct Pairs {
    std::vector<double> echo, kestrum, ratios;
};

Pairs inTurns(int rounds, const Agent& echo, const Agent& kestrum,
              const std::function<double(const Agent&)>& measure) {
    Pairs pairs;
    for (int round = 0; round < rounds; ++round) {
        const bool echoFirst = round % 2 == 0;
        const double first = measure(echoFirst ? echo : kestrum);
        const double second = measure(echoFirst ? kestrum : echo);
        pairs.echo.push_back(echoFirst ? first : second);
        pairs.kestrum.push_back(echoFirst ? second : first);
        pairs.ratios.push_back(pairs.kestrum.back() / pairs.echo.back());
    }
    return pairs;
}

void printPairs(const char* what, const char* unit, const Pairs& pairs, double scale = 1) {
    const Spread e = spread(pairs.echo), k = spread(pairs.kestrum), r = spread(pairs.ratios);
    std::printf("%-34s echo %10.2f (%.2f-%.2f) %s, kestrum %10.2f (%.2f-%.2f) %s: %.3fx "
                "(%.3f-%.3f)\n",
                what, e.median / scale, e.low / scale, e.high / scale, unit, k.median / scale,
                k.low / scale, k.high / scale, unit, r.median, r.low, r.high);
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// One long line of about `bytes`, in three shapes: a plain string, a string
// with an escape every eight characters, and nothing but empty arrays.
std::vector<std::pair<const char*, std::string>> longLines(std::size_t bytes) {
    std::string plain = "{\"op\":\"ping\",\"s\":\"" + std::string(bytes, 'a') + "\"}\n";
    std::string escaped = "{\"op\":\"ping\",\"s\":\"";
    while (escaped.size() < bytes) escaped += "abcdef\\n";
    escaped += "\"}\n";
    std::string arrays = "{\"op\":\"ping\",\"a\":[[]";
    arrays.reserve(bytes + 16);
    while (arrays.size() < bytes) arrays += ",[]";
    arrays += "]}\n";
    return {{"long string", std::move(plain)},
            {"long string with escapes", std::move(escaped)},
            {"structure-heavy", std::move(arrays)}};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <kestrum> <echo agent> [lines] [rounds] [MiB]\n", argv[0]);
        return 2;
    }
    const Agent kestrum{"kestrum serve", argv[1], {"serve"}};
    const Agent echo{"echo agent", argv[2], {}};
    const std::size_t lines = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 50000;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 9;
    const std::size_t mebibytes = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 64;
    std::printf("%zu lines, %d rounds; medians with their ranges over the rounds\n", lines, rounds);

    const Pairs trips = inTurns(rounds, echo, kestrum,
                                [lines](const Agent& a) { return lockstep(a, lines); });
    printPairs("lockstep round trip", "us", trips);
    const std::string pings = repeated(pingLine, lines);
    const Pairs rates = inTurns(rounds, echo, kestrum, [&pings, lines](const Agent& a) {
        return pipelined(a, pings, lines);
    });
    printPairs("pipelined throughput", "k/s", rates, 1000);

    for (const Agent* agent : {&echo, &kestrum}) {
        const long once = allocations(*agent, lines), twice = allocations(*agent, 2 * lines);
        if (once < 0 || twice < 0) {
            std::printf("heap allocations: not counted on this system\n");
            break;
        }
        std::printf("heap allocations, %-14s %ld for %zu pings, %ld for %zu: %.4f per ping\n",
                    agent->name, once, lines, twice, 2 * lines,
                    static_cast<double>(twice - once) / static_cast<double>(lines));
    }

    printPairs("spawn to first line", "us",
               inTurns(rounds, echo, kestrum, [](const Agent& a) { return startUp(a); }));
    const Pairs idle = inTurns(rounds, echo, kestrum, [](const Agent& a) {
        return static_cast<double>(peakMemory(a, ""));
    });
    printPairs("peak memory, idle", "MB", idle, 1e6);
    std::vector<std::pair<const char*, double>> memoryRatios;
    for (const auto& [shape, line] : longLines(mebibytes << 20)) {
        const Pairs memory = inTurns(std::min(rounds, 3), echo, kestrum, [&line](const Agent& a) {
            return static_cast<double>(peakMemory(a, line));
        });
        const std::string what = std::string("peak memory, ") + shape;
        printPairs(what.c_str(), "MB", memory, 1e6);
        const double highest = spread(memory.kestrum).high;
        memoryRatios.emplace_back(shape, highest / static_cast<double>(line.size()));
    }

    // A long text, typed: its letters, and characters no layout has, which
    // borrow keys. Only where a private Xvfb can be started.
    kestrum::e2e::XServer server = kestrum::e2e::startXServer();
    if (server.pid > 0) {
        const std::size_t bytes = mebibytes << 20;
        const std::pair<const char*, std::string> texts[] = {
            {"letters", "a"}, {"characters no layout has", "\xE4\xB8\xAD"}};
        for (const auto& [shape, character] : texts) {
            std::string line = R"({"op":"text","s":")";
            line.reserve(bytes + 8);
            while (line.size() + character.size() + 3 <= bytes) line += character;
            line += "\"}\n";
            const double echoPeak = static_cast<double>(peakMemory(echo, line));
            const auto [early, late] = typingPeaks(kestrum, line, server.number);
            if (early < 0) {
                std::printf("peak memory typing a text of %s: kestrum replied instead of typing\n",
                            shape);
                continue;
            }
            std::printf("peak memory typing a text of %-26s echo %10.2f MB, kestrum %10.2f MB "
                        "(%.2f MB after 2 s): %.3fx\n",
                        shape, echoPeak / 1e6, static_cast<double>(late) / 1e6,
                        static_cast<double>(early) / 1e6, static_cast<double>(late) / echoPeak);
            memoryRatios.emplace_back(shape, static_cast<double>(late) / static_cast<double>(line.size()));
        }
        kestrum::e2e::stopXServer(server);
    } else {
        std::printf("peak memory typing a text: no Xvfb to type on\n");
    }

    const double trip = spread(trips.ratios).median, rate = spread(rates.ratios).median;
    std::printf("lockstep round trip: %.3fx the echo agent's (goal at most 1.1x) %s\n", trip,
                verdict(trip <= 1.1));
    std::printf("pipelined throughput: %.3fx the echo agent's (goal at least 0.9x) %s\n", rate,
                verdict(rate >= 0.9));
    for (const auto& [shape, ratio] : memoryRatios) {
        const std::string name = shape;
        const bool text = name == "letters" || name == "characters no layout has";
        const double goal = name == "structure-heavy" || text ? 3.0 : 1.1;
        std::printf("peak memory for a %zu MiB %s%s line: at most %.3fx the line "
                    "(goal at most %.1fx) %s\n",
                    mebibytes, text ? "text of " : "", shape, ratio, goal, verdict(ratio <= goal));
    }
    return 0;
}
