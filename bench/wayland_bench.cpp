// Benchmarks of kestrum serve on a wlroots compositor (a private headless
// sway, KESTRUM_TEST_WAYLAND_DISPLAY), each reported as a ratio against the
// least a Wayland client needs for the same events, measured in the same run
// by a client of this benchmark's own with its own virtual devices:
//   1. the "move" round trip against one absolute motion, a frame and a
//      round trip per move;
//   2. typing 1000 characters into foot, half of them absent from the
//      layout, against 1000 x (a key press and release, a round trip, the
//      3 ms pause): the text's pauses plus the least work per character;
//   3. 1000 distinct characters absent from the layout (CJK) in one text,
//      against the same characters sent one per command.
// Each figure is taken five times; the median is given with the range.
#include "linux_timing.h"

#include <virtual-keyboard-unstable-v1-client.h>
#include <wayland-client.h>
#include <wlr-virtual-pointer-unstable-v1-client.h>
#include <xkbcommon/xkbcommon.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using kestrum::testing::Child;
using kestrum::bench::Clock;
using kestrum::bench::move;
using kestrum::bench::roundTrip;
using kestrum::bench::secondsSince;
using kestrum::bench::sleepMicros;

namespace {

constexpr int runs = 5;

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

// --- the least client: its own devices, nothing else ---

struct Least {
    wl_display* display = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
    Least& least = *static_cast<Least*>(data);
    const std::string offered = interface;
    if (offered == wl_seat_interface.name && least.seat == nullptr) {
        least.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (offered == zwp_virtual_keyboard_manager_v1_interface.name) {
        least.keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (offered == zwlr_virtual_pointer_manager_v1_interface.name) {
        least.pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

std::uint32_t now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

bool connectLeast(Least& least, const char* display) {
    least.display = wl_display_connect(display);
    if (least.display == nullptr) return false;
    wl_registry* registry = wl_display_get_registry(least.display);
    wl_registry_add_listener(registry, &registryListener, &least);
    wl_display_roundtrip(least.display);
    if (!least.seat || !least.keyboards || !least.pointers) return false;
    least.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(least.keyboards,
                                                                              least.seat);
    least.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(least.pointers,
                                                                           least.seat);
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const std::size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("least-keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != static_cast<ssize_t>(size)) return false;
    zwp_virtual_keyboard_v1_keymap(least.keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(size));
    close(fd);
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return wl_display_roundtrip(least.display) >= 0;
}

double leastMoves(Least& least, int count) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        zwlr_virtual_pointer_v1_motion_absolute(least.pointer, now(), 100 + i % 500, 100 + i % 300,
                                                1280, 720);
        zwlr_virtual_pointer_v1_frame(least.pointer);
        wl_display_roundtrip(least.display);
    }
    return secondsSince(start) / count;
}

// The letter a (evdev 30), pressed and released 1000 times, a round trip
// and the 3 ms pause after each.
double leastTyping(Least& least) {
    const auto start = Clock::now();
    for (int i = 0; i < 1000; ++i) {
        zwp_virtual_keyboard_v1_key(least.keyboard, now(), 30, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(least.keyboard, now(), 30, WL_KEYBOARD_KEY_STATE_RELEASED);
        wl_display_roundtrip(least.display);
        sleepMicros(3000);
    }
    return secondsSince(start);
}

// --- foot ---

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

} // namespace

int main() {
    const char* display = std::getenv("KESTRUM_TEST_WAYLAND_DISPLAY");
    if (display == nullptr) {
        std::fprintf(stderr, "no KESTRUM_TEST_WAYLAND_DISPLAY\n");
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    char folder[] = "/tmp/kestrum-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::string file = std::string(folder) + "/typed";
    Child foot = kestrum::testing::startChild(
        FOOT_PROGRAM, {"sh", "-c", "stty raw -echo; exec cat > " + file},
        {"WAYLAND_DISPLAY=" + std::string(display), "XDG_RUNTIME_DIR=" + std::string(folder)});
    Child agent = kestrum::testing::startChild(
        KESTRUM_BINARY, {"serve"}, {"WAYLAND_DISPLAY=" + std::string(display), "KESTRUM_BACKEND="});
    if (kestrum::testing::readLine(agent) != "ready") return 1;
    for (int i = 0; i < 100 && contents(file).empty(); ++i) {
        roundTrip(agent, "{\"op\":\"text\",\"s\":\"+\"}");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (contents(file).empty()) {
        std::fprintf(stderr, "foot never received a key\n");
        return 1;
    }
    Least least;
    if (!connectLeast(least, display)) {
        std::fprintf(stderr, "the least client found no virtual devices\n");
        return 1;
    }

    constexpr int moves = 2000;
    std::vector<double> agentMoves, leastMoveTimes, moveRatios;
    for (int i = 0; i < 100; ++i) roundTrip(agent, move(i)); // warm up
    for (int run = 0; run < runs; ++run) {
        double total = 0;
        for (int i = 0; i < moves; ++i) total += roundTrip(agent, move(i));
        agentMoves.push_back(total / moves * 1e6);
        leastMoveTimes.push_back(leastMoves(least, moves) * 1e6);
        moveRatios.push_back(agentMoves.back() / leastMoveTimes.back());
    }
    const Stats am = stats(agentMoves), lm = stats(leastMoveTimes), mr = stats(moveRatios);
    std::printf("move round trip: kestrum serve %.1f us (%.1f-%.1f), least client %.1f us "
                "(%.1f-%.1f): %.2f x (%.2f-%.2f)\n",
                am.median, am.low, am.high, lm.median, lm.low, lm.high, mr.median, mr.low, mr.high);

    // The least client's pointer has been seen to take the keyboard focus
    // off foot: a click gives it back.
    roundTrip(agent, "{\"op\":\"click\",\"x\":640,\"y\":360}");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // 1000 distinct ideographs, in one text and one per command, each run
    // with ideographs of its own after the layout came back.
    std::vector<double> oneTexts, perCommands, distinctRatios;
    std::string distinctExpected;
    const std::size_t distinctFrom = contents(file).size();
    for (int run = 0; run < 3; ++run) {
        std::string one;
        std::vector<std::string> each;
        for (int i = 0; i < 1000; ++i) {
            const char32_t c = 0x5000 + 2000 * static_cast<char32_t>(run) + static_cast<char32_t>(i);
            std::string utf8;
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
            one += utf8;
            std::string other;
            const char32_t d = c + 1000;
            other += static_cast<char>(0xE0 | (d >> 12));
            other += static_cast<char>(0x80 | ((d >> 6) & 0x3F));
            other += static_cast<char>(0x80 | (d & 0x3F));
            each.push_back(other);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        oneTexts.push_back(roundTrip(agent, "{\"op\":\"text\",\"s\":\"" + one + "\"}"));
        distinctExpected += one;
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        const auto start = Clock::now();
        for (const std::string& c : each) roundTrip(agent, "{\"op\":\"text\",\"s\":\"" + c + "\"}");
        perCommands.push_back(secondsSince(start));
        for (const std::string& c : each) distinctExpected += c;
        distinctRatios.push_back(oneTexts.back() / perCommands.back());
    }
    const Stats o = stats(oneTexts), p = stats(perCommands), q = stats(distinctRatios);
    std::printf("1000 distinct characters absent from the layout into foot: one text %.3f s "
                "(%.3f-%.3f), one per command %.3f s (%.3f-%.3f): %.3f x (%.3f-%.3f)\n",
                o.median, o.low, o.high, p.median, p.low, p.high, q.median, q.low, q.high);

    // The least client's keyboard types into foot too, which is harmless.
    std::vector<double> texts, leasts, ratios;
    const std::string text = "{\"op\":\"text\",\"s\":\"" + halfAbsentText() + "\"}";
    for (int run = 0; run < runs; ++run) {
        texts.push_back(roundTrip(agent, text));
        std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the layout comes back
        leasts.push_back(leastTyping(least));
        ratios.push_back(texts.back() / leasts.back());
    }
    const Stats t = stats(texts), l = stats(leasts), r = stats(ratios);
    std::printf("text of 1000 characters into foot, 500 absent from the layout: %.3f s "
                "(%.3f-%.3f)\n  least client (key, round trip, 3 ms pause) x 1000: %.3f s "
                "(%.3f-%.3f)\n  ratio: %.4f x (%.4f-%.4f)\n",
                t.median, t.low, t.high, l.median, l.low, l.high, r.median, r.low, r.high);

    // Every text arrived whole.
    const std::string typed = contents(file);
    int whole = 0;
    for (std::size_t at = typed.find(halfAbsentText()); at != std::string::npos;
         at = typed.find(halfAbsentText(), at + 1)) {
        ++whole;
    }
    std::printf("  texts that arrived whole in foot: %d of %d\n", whole, runs);
    const bool distinctWhole = typed.compare(distinctFrom, distinctExpected.size(), distinctExpected) == 0;
    std::printf("  the distinct characters arrived whole in foot: %s\n", distinctWhole ? "yes" : "no");
    if (!distinctWhole) whole = 0;

    kestrum::testing::closeInput(agent);
    kestrum::testing::finish(agent);
    kill(foot.pid, SIGTERM);
    const auto footEnd = kestrum::testing::finish(foot);
    if (whole != runs) {
        std::fprintf(stderr, "foot: signal %d, exit %d, said: %s\n", footEnd.signal,
                     footEnd.exitCode, footEnd.err.c_str());
    }
    if (whole == runs) std::system(("rm -rf " + std::string(folder)).c_str());
    return whole == runs ? 0 : 1;
}
