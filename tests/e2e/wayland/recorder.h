// A Wayland client of the tests' own that records what the compositor sent
// it: a fullscreen window that logs pointer motion, buttons and wheel axes,
// and keys, each translated through the keymap the client received last (as
// every Wayland client translates them), with the modifier state in force.
// Its reading runs on a thread of its own; sync waits until everything the
// compositor has sent so far is recorded.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct wl_display;

namespace kestrum::wayland_e2e {

enum class Kind { motion, button, axis, key, modifiers, keymap };

struct Record {
    Kind kind = Kind::motion;
    std::uint32_t time = 0;  // the event's time stamp, in milliseconds
    double received = 0;     // when the client read it, monotonic seconds
    double x = 0, y = 0;     // the pointer on the window (the layout's origin)
    std::uint32_t code = 0;  // button (BTN_*) or key (evdev code)
    bool pressed = false;
    xkb_keysym_t keysym = XKB_KEY_NoSymbol; // a key's keysym under the state
    std::string text;                       // and the text it types
    std::uint32_t depressed = 0, locked = 0; // the modifier state in force
    std::uint32_t axis = 0;  // WL_POINTER_AXIS_*
    double value = 0;
    std::int32_t discrete = 0;
    std::size_t keymap = 0;  // index into Recorder::keymaps
};

struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

struct Recorder {
    Recorder();
    ~Recorder();
    wl_display* display = nullptr;
    std::thread reader;
    int control[2] = {-1, -1};
    std::mutex mutex;
    std::condition_variable synced;
    std::uint64_t syncsAsked = 0, syncsDone = 0;
    std::vector<Record> records;
    std::vector<std::unique_ptr<xkb_keymap, KeymapDeleter>> keymaps;
    bool focused = false;
    struct Client; // the client's own objects
    std::unique_ptr<Client> client;
};

// Connects to the display (a socket path), shows the window and waits until
// it has the keyboard focus. False when any of that failed.
bool startRecording(Recorder& recorder, const std::string& display);
void sync(Recorder& recorder);
// Everything recorded so far, after a sync; the records are kept.
std::vector<Record> recorded(Recorder& recorder);
void stopRecording(Recorder& recorder);

// What the client sees held at the end: keys, buttons and modifiers; empty
// when nothing is.
std::string heldNow(Recorder& recorder);

// The records of these kinds, in order.
std::vector<Record> only(const std::vector<Record>& records, std::initializer_list<Kind> kinds);
// The text the key presses typed, in order.
std::string typedText(const std::vector<Record>& records);
// Every keycode whose keysyms a new keymap changed within `seconds` of the
// client reading a press of it, as "code" lines; empty when none was.
std::string reboundTooSoon(const Recorder& recorder, const std::vector<Record>& records,
                           double seconds);
// True when the latest keymap the client received types the keysym.
bool latestKeymapTypes(Recorder& recorder, xkb_keysym_t keysym);
std::string describe(const std::vector<Record>& records);
double monotonicSeconds();

} // namespace kestrum::wayland_e2e
