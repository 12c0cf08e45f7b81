// An X client of the tests' own that records, through XInput2, what the X
// server received: pointer motion, button and key presses and releases, each
// key translated into its keysym the moment the recorder reads it, through
// XKB in the key's group and modifier state. Like an ordinary Xlib client it
// learns of keymap changes from notices and fetches the server's current
// keymap only when it next translates a key; a slow client is one that takes
// a while over that fetch.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrum::e2e {

enum class Kind { motion, buttonDown, buttonUp, keyDown, keyUp };

struct Input {
    Kind kind = Kind::motion;
    int x = 0, y = 0;         // the pointer, in root coordinates
    int detail = 0;           // button number or keycode
    Window window = None;     // the top-level window it went to; None for the root
    KeySym keysym = NoSymbol; // for keys: what the keycode typed when read
    bool shift = false;       // Shift was in effect
    unsigned modifiers = 0;   // the effective modifier state
    int group = 0;            // the effective group
    unsigned buttons = 0;     // bit n: button n was held
    unsigned long time = 0;   // the server's time stamp, in milliseconds
};

struct Recorder {
    // How long a keymap fetch lags behind the reading of the key event that
    // asked for it, as in a client that is busy elsewhere.
    double lookupDelay = 0;
    Display* display = nullptr;
    std::thread reader;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<Input> inputs;
    // The keymap as the recorder last fetched it; stale after a notice.
    XkbDescPtr keymap = nullptr;
    bool stale = false;
    int xkbEventBase = -1;
};

// Starts recording on the display DISPLAY names; false when there is none.
bool startRecording(Recorder& recorder);
// Waits until the server has delivered everything sent so far, then stops.
std::vector<Input> stopRecording(Recorder& recorder);

// What the tests check besides the recording, each asked on a connection of
// its own to the display named (DISPLAY's when none is): the keymap, the
// modifier map, the keys and buttons held, the pointer.
struct Keymap {
    int minCode = 0;
    int perCode = 0;
    std::vector<KeySym> syms;
    std::vector<KeyCode> modifiers;
    bool operator==(const Keymap&) const = default;
    // The keysyms the keycode carries on its first two levels.
    std::vector<KeySym> row(int code) const;
};
Keymap readKeymap(const char* name = nullptr);
std::vector<int> heldKeycodes();
unsigned heldButtons(); // the button masks of the pointer state
std::pair<int, int> pointerPosition(const char* name = nullptr);
std::pair<int, int> screenSize();
double monotonicSeconds();

// The inputs of these kinds, in order.
std::vector<Input> only(const std::vector<Input>& inputs, std::initializer_list<Kind> kinds);
// The keysyms of the key presses, in order, without the modifier keys'.
std::vector<KeySym> typedKeysyms(const std::vector<Input>& inputs);
std::string describe(const std::vector<Input>& inputs);

} // namespace kestrum::e2e
