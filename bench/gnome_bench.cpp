// Benchmarks of kestrum serve on GNOME (a private headless mutter started by
// tests/e2e/gnome/session.sh), each reported as a ratio against a baseline
// measured in the same run:
//   1. the "move" round trip against the same command's round trip on a
//      wlroots compositor (the suite's sway, KESTRUM_TEST_WAYLAND_DISPLAY),
//      and against the least a client of mutter's needs (one
//      NotifyPointerMotionAbsolute call and its reply), by a remote-desktop
//      session of this benchmark's own;
//   2. typing 1000 characters into foot, half of them absent from the
//      layout, against the agent's own pacing (1000 pauses of 3 ms, slept
//      here as the agent sleeps them), and against 1000 x (a key press and
//      release through that session, the 3 ms pause): the pacing plus the
//      least work per character.
// Each figure is taken five times; the median is given with the range.
//
// With --least the executable is that least client, run inside the session:
// it reads "moves N" or "typing" on its input and answers with seconds.
#include "e2e/gnome/session.h"
#include "linux_timing.h"

#include <gio/gio.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using kestrum::bench::Clock;
using kestrum::bench::move;
using kestrum::bench::roundTrip;
using kestrum::bench::secondsSince;
using kestrum::bench::sleepMicros;
using kestrum::testing::Child;

namespace {

constexpr int runs = 5;
constexpr int moves = 2000;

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

// --- the least client ---

GDBusConnection* bus = nullptr;
std::string sessionPath, streamPath;

GVariant* call(const char* name, const char* path, const char* interface, const char* method,
               GVariant* parameters, const char* reply) {
    return g_dbus_connection_call_sync(bus, name, path, interface, method, parameters,
                                       reply ? G_VARIANT_TYPE(reply) : nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

std::string pathOf(GVariant* reply) {
    if (reply == nullptr) return {};
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string result = path;
    g_variant_unref(reply);
    return result;
}

bool notify(const char* method, GVariant* parameters) {
    GVariant* reply = call("org.gnome.Mutter.RemoteDesktop", sessionPath.c_str(),
                           "org.gnome.Mutter.RemoteDesktop.Session", method, parameters, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    return reply != nullptr;
}

bool startLeast() {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    sessionPath = pathOf(call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                              "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, "(o)"));
    GVariant* id = call("org.gnome.Mutter.RemoteDesktop", sessionPath.c_str(),
                        "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"),
                        "(v)");
    if (id == nullptr) return false;
    GVariant* value = nullptr;
    g_variant_get(id, "(v)", &value);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", value);
    const std::string cast = pathOf(call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast",
                                         "org.gnome.Mutter.ScreenCast", "CreateSession",
                                         g_variant_new("(a{sv})", &options), "(o)"));
    g_variant_unref(id);
    streamPath = pathOf(call("org.gnome.Mutter.ScreenCast", cast.c_str(),
                             "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                             g_variant_new("(s@a{sv})", "",
                                           g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                             "(o)"));
    if (streamPath.empty() || !notify("Start", nullptr)) return false;
    notify("NotifyKeyboardKeycode", g_variant_new("(ub)", 194u, TRUE));
    notify("NotifyKeyboardKeycode", g_variant_new("(ub)", 194u, FALSE));
    return true;
}

int least() {
    if (!startLeast()) return 1;
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        const auto start = Clock::now();
        if (line.rfind("moves ", 0) == 0) {
            const int count = std::stoi(line.substr(6));
            for (int i = 0; i < count; ++i) {
                notify("NotifyPointerMotionAbsolute",
                       g_variant_new("(sdd)", streamPath.c_str(), 100.0 + i % 500, 100.0 + i % 300));
            }
            std::cout << secondsSince(start) / count << std::endl;
        } else if (line == "typing") {
            for (int i = 0; i < 1000; ++i) {
                notify("NotifyKeyboardKeycode", g_variant_new("(ub)", 30u, TRUE)); // a
                notify("NotifyKeyboardKeycode", g_variant_new("(ub)", 30u, FALSE));
                sleepMicros(3000);
            }
            std::cout << secondsSince(start) << std::endl;
        }
    }
    return 0;
}

// --- the benchmark ---

double ask(Child& client, const std::string& line) {
    kestrum::testing::writeAll(client, line + "\n");
    return std::stod(kestrum::testing::readLine(client, std::chrono::seconds(120)));
}

std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

struct Stats {
    double median, low, high;
};

Stats stats(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

void print(const char* what, const std::vector<double>& values, const char* unit, double scale) {
    const Stats s = stats(values);
    std::printf("%s %.*f%s (%.*f-%.*f)", what, scale > 1 ? 1 : 3, s.median * scale, unit,
                scale > 1 ? 1 : 3, s.low * scale, scale > 1 ? 1 : 3, s.high * scale);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--least") return least();
    std::signal(SIGPIPE, SIG_IGN);
    kestrum::gnome_e2e::Session session;
    std::string why;
    if (!kestrum::gnome_e2e::startSession(session, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    const std::string file = kestrum::gnome_e2e::scratchFolder(session, "bench") + "/typed";
    Child foot = kestrum::gnome_e2e::startInSession(
        session, FOOT_PROGRAM, {"sh", "-c", "stty raw -echo; exec cat > " + file});
    Child agent = kestrum::gnome_e2e::startInSession(session, KESTRUM_BINARY, {"serve"});
    int status = 1;
    if (kestrum::testing::readLine(agent) == "ready") {
        for (int i = 0; i < 100 && contents(file).empty(); ++i) {
            roundTrip(agent, "{\"op\":\"text\",\"s\":\"+\"}");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // This very program, run again inside the session as the least client.
        char* self = realpath(argv[0], nullptr);
        Child leastClient = kestrum::gnome_e2e::startInSession(session, self, {"--least"});
        std::free(self);
        const char* sway = std::getenv("KESTRUM_TEST_WAYLAND_DISPLAY");
        Child wlroots;
        if (sway != nullptr) {
            wlroots = kestrum::testing::startChild(KESTRUM_BINARY, {"serve"},
                                                   {"WAYLAND_DISPLAY=" + std::string(sway),
                                                    "KESTRUM_BACKEND="});
            if (kestrum::testing::readLine(wlroots) != "ready") wlroots = {};
        }
        if (!contents(file).empty() && kestrum::testing::readLine(leastClient) == "ready") {
            std::vector<double> agentMoves, leastMoves, wlrootsMoves, leastRatios, wlrootsRatios;
            for (int i = 0; i < 100; ++i) roundTrip(agent, move(i));
            for (int run = 0; run < runs; ++run) {
                double total = 0;
                for (int i = 0; i < moves; ++i) total += roundTrip(agent, move(i));
                agentMoves.push_back(total / moves);
                leastMoves.push_back(ask(leastClient, "moves " + std::to_string(moves)));
                leastRatios.push_back(agentMoves.back() / leastMoves.back());
                if (wlroots.pid > 0) {
                    double other = 0;
                    for (int i = 0; i < moves; ++i) other += roundTrip(wlroots, move(i));
                    wlrootsMoves.push_back(other / moves);
                    wlrootsRatios.push_back(agentMoves.back() / wlrootsMoves.back());
                }
            }
            print("move round trip: kestrum serve on mutter", agentMoves, " us", 1e6);
            print(", least mutter client", leastMoves, " us", 1e6);
            print(": ", leastRatios, " x", 1);
            std::printf("\n");
            if (wlroots.pid > 0) {
                print("  kestrum serve on sway", wlrootsMoves, " us", 1e6);
                print(": mutter against sway", wlrootsRatios, " x", 1);
                std::printf("\n");
            }

            std::vector<double> texts, pacings, pacingRatios, leasts, ratios;
            const std::string text = "{\"op\":\"text\",\"s\":\"" + halfAbsentText() + "\"}";
            for (int run = 0; run < runs; ++run) {
                texts.push_back(roundTrip(agent, text));
                const auto paced = Clock::now();
                for (int i = 0; i < 1000; ++i) sleepMicros(3000);
                pacings.push_back(secondsSince(paced));
                pacingRatios.push_back(texts.back() / pacings.back());
                std::this_thread::sleep_for(std::chrono::milliseconds(1200));
                leasts.push_back(ask(leastClient, "typing"));
                ratios.push_back(texts.back() / leasts.back());
            }
            print("text of 1000 characters into foot, 500 absent from the layout:", texts, " s", 1);
            print("\n  the agent's own pacing (1000 pauses of 3 ms):", pacings, " s", 1);
            print("\n  ratio:", pacingRatios, " x", 1);
            print("\n  least client (key press and release, 3 ms pause) x 1000:", leasts, " s", 1);
            print("\n  ratio:", ratios, " x", 1);
            std::printf("\n");
            const std::string typed = contents(file);
            int whole = 0;
            for (std::size_t at = typed.find(halfAbsentText()); at != std::string::npos;
                 at = typed.find(halfAbsentText(), at + 1)) {
                ++whole;
            }
            std::printf("  texts that arrived whole in foot: %d of %d\n", whole, runs);
            status = whole == runs ? 0 : 1;
        }
        kestrum::testing::closeInput(leastClient);
        kestrum::testing::finish(leastClient);
        if (wlroots.pid > 0) kestrum::testing::finish(wlroots);
    }
    kestrum::testing::finish(agent);
    kill(foot.pid, SIGTERM);
    kestrum::testing::finish(foot);
    kestrum::gnome_e2e::stopSession(session);
    return status;
}
