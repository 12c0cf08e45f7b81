// An X client of the tests' own that records, through XInput2, what the X
// server received: pointer motion, button and key presses and releases, each
// key translated into its keysym the moment the recorder reads it, the way an
// ordinary client does.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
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
    double at = 0;            // monotonic seconds when the recorder read it
};

struct Recorder {
    Display* display = nullptr;
    std::thread reader;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<Input> inputs;
    // The keymap as the recorder last read it, refreshed at every notice.
    int minCode = 0, maxCode = 0, perCode = 0;
    std::vector<KeySym> keymap;
    int xkbEventBase = -1;
};

// Starts recording on the display DISPLAY names; false when there is none.
bool startRecording(Recorder& recorder);
// Waits until the server has delivered everything sent so far, then stops.
std::vector<Input> stopRecording(Recorder& recorder);

// What the tests check besides the recording, each asked on a connection of
// its own: the keymap, the modifier map, the keys and buttons held, the
// pointer.
struct Keymap {
    std::vector<KeySym> syms;
    std::vector<KeyCode> modifiers;
    bool operator==(const Keymap&) const = default;
};
Keymap readKeymap();
std::vector<int> heldKeycodes();
unsigned heldButtons(); // the button masks of the pointer state
std::pair<int, int> pointerPosition();
double monotonicSeconds();

// The keysyms of the key presses, in order, without the modifier keys'.
std::vector<KeySym> typedKeysyms(const std::vector<Input>& inputs);
std::string describe(const std::vector<Input>& inputs);

} // namespace kestrum::e2e
