// Shared by the X11 backend's files; not for the core or the tests' client.
#pragma once

#include "platform/platform.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum::x11 {

// The whole backend as one table (platform.cpp).
const platform::Platform& platformTable();

// --- posting (events.cpp); the records are every Linux desktop's ---

// Stands for the connection, which may be replaced when the server restarts;
// null while there is no display.
platform::EventSource* createSource(std::int32_t stateId);
// Binds the text's absent characters before its first key.
void prepareText(const char16_t* units, std::size_t count);
// Sends the event's fake input and waits until the server has processed it.
bool post(std::uint32_t tap, platform::Event* event);

// --- the connection (connection.cpp) ---

// The display connection, opened from DISPLAY when first asked for. Null
// when there is no display, or when the one there was has gone away.
Display* display();

// Checks the connection without blocking: a connection the server has closed
// is closed here and a new one is opened. True when a display is reachable.
bool reconnect();

// How many requests the server has refused on this process's connections.
unsigned long refusedRequests();

// True when the current connection offers XTEST and XKB: fake input, and a
// keymap that can be read and changed as the server itself reads it.
bool offersInput();

// The event number of XKB's events on the current connection, or -1.
int xkbEventBase();

// --- whether the server answers (answer.cpp) ---

// Where DISPLAY's value points: "[protocol/][host]:number[.screen]".
struct DisplayPlace {
    std::string protocol; // "unix", "tcp", "inet", "inet6"; usually none
    std::string host;     // none, or "unix", for the local server
    int number = 0;
};
// None for a form that Xlib alone understands (DECnet, a socket's path).
std::optional<DisplayPlace> parseDisplay(std::string_view name);

// What a first word with the server found.
enum class Heard {
    unknown,  // DISPLAY has a form only Xlib reads: let Xlib try
    absent,   // no server listens there
    silent,   // a server took the connection but did not answer in time
    answered, // the server answered, or closed the connection at once
    asked,    // the question is sent; its answer is awaited on `fd`
};
struct Knock {
    Heard heard = Heard::unknown;
    int fd = -1;
};
// Connects to the server DISPLAY's value names, giving up at the deadline,
// and asks it something every server answers at once.
Knock knock(std::string_view name, double deadline);

// --- keys and characters (keysyms.cpp) ---

// The keysym of the key at this macOS virtual key code's position on an ANSI
// keyboard in the US layout, or none when X11 has no such key: how a key is
// found on a server whose keycodes are not the evdev ones.
std::optional<KeySym> keysymForKeyCode(std::uint16_t keyCode);

// The keysym that types this code point.
KeySym keysymForCodePoint(char32_t codePoint);

// UTF-16 units as code points, written over `points` (whose storage is
// reused); a lone surrogate becomes U+FFFD.
void decodeUnits(const char16_t* units, std::size_t count, std::u32string& points);

// --- shift levels (levels.cpp) ---

// The group a key with `groups` groups uses when the keyboard is in `group`.
int effectiveGroup(int group, int groups, unsigned char groupInfo);

// The map entry of the key type that these modifiers select, or none (the
// first level).
const XkbKTMapEntryRec* matchingEntry(const XkbKeyTypeRec& type, unsigned mods);
int levelOf(const XkbKeyTypeRec& type, unsigned mods);

// The fewest of the `pressable` modifiers that, added to the `held` ones,
// make a key of this type type `level`, without leaving one of them to the
// application as a modifier; none when no such set exists.
std::optional<unsigned> modifiersForLevel(const XkbKeyTypeRec& type, unsigned held,
                                          unsigned pressable, int level);

// --- the keymap as XKB describes it (layout.cpp) ---

// The server's keymap, fetched when first asked for and again after another
// client changed it; null when it cannot be had. Changes of our own are made
// in this copy and sent from it (borrowing.cpp).
XkbDescPtr keymap(Display* display);

// Changes whenever a new copy is fetched.
unsigned keymapGeneration();

// Forgets the copy (a new connection).
void forgetKeymap();

// Reads the notices that have arrived, without blocking: a change another
// client made makes the copy stale.
void noteMappingChanges(Display* display);

// The request that is about to change the keymap is our own: its notices do
// not make the copy stale.
void noteOwnChange(unsigned long serial);

// The keyboard as it stands while a text is typed.
struct KeyboardState {
    int group = 0;     // the effective group
    unsigned held = 0; // the modifiers in effect before anything is pressed
};

// The keys that set each real modifier alone, as pressing them now would.
struct ModifierKeys {
    KeyCode code[8] = {};
    unsigned pressable = 0; // the modifiers that have a key
};
ModifierKeys modifierKeys(const XkbDescRec& keymap, const KeyboardState& state);

// A key and the modifiers to hold with it.
struct Stroke {
    KeyCode code = 0;
    unsigned mods = 0;
};

// The key that types the keysym now with the fewest modifiers (the lowest
// keycode among equals), or none.
std::optional<Stroke> strokeFor(const XkbDescRec& keymap, KeySym keysym,
                                const KeyboardState& state, const ModifierKeys& modifiers);

// The keycode of the key at this virtual key code's place, or none.
std::optional<KeyCode> physicalKeycode(const XkbDescRec& keymap, std::uint16_t keyCode);

// The real modifiers that the keys carrying this keysym set (Num_Lock's).
unsigned modifiersOfKeysym(const XkbDescRec& keymap, KeySym keysym);

// True for a keycode with no keysyms that no virtual key code names: one that
// typing may bind for a while.
bool isSpare(const XkbDescRec& keymap, int code);

// --- borrowed keycodes (borrowing.cpp) ---

// Sleeps, noting how late the sleep woke: the busier the machine, the longer
// clients take to hear of a new binding.
void sleepNoting(std::uint32_t micros);

// The text about to be typed, as code points: the characters it needs that
// the keymap lacks are bound now, as many at once as there are keycodes.
void prepareBorrowing(Display* display, std::u32string_view text, const KeyboardState& state,
                      const ModifierKeys& modifiers);

// Binds the keysym (and as many of the characters of the rest of the text
// after it as fit) to borrowed keycodes; false when no keycode can be had.
bool borrowFor(Display* display, KeySym keysym, std::u32string_view rest,
               const KeyboardState& state, const ModifierKeys& modifiers);

// Before a borrowed keycode is pressed: waits until clients have heard of its
// binding, and notes the press.
void beforePress(const Stroke& stroke);

// Empties every borrowed keycode in one change and releases the standing
// hold; the bindings stay listed when there is no connection to do it on.
void giveBackBorrowed();

// A new connection: what was borrowed on a server that kept it goes back,
// what the server no longer has is forgotten.
void giveBackAfterReconnect(Display* display);

// Drops the bindings that the keymap no longer holds (another client took the
// keycode, or the keymap was replaced).
void forgetLostBindings(const XkbDescRec& keymap);

// --- typing and pressing (typing.cpp) ---

// Gets the keyboard ready for a text: a Caps Lock or Shift Lock is unlocked
// until restoreLocks, and the absent characters are bound.
void beginText(Display* display, std::u32string_view text);

// Types one code point of the text begun (or of a text of its own); false
// when no key types it and none could be borrowed for it.
bool typeCodePoint(Display* display, char32_t point);

// Posts one press or release of the key at this virtual key code's place;
// false when the keymap cannot be read.
bool pressKey(Display* display, std::uint16_t keyCode, bool down);

// Puts back the locks that typing or a keypad key changed: before the agent
// speaks to its parent, and before a stop ends it.
void restoreLocks();

// Everything the keyboard side changed goes back: the locks, and the
// borrowed keycodes. At exit and before a stop ends the process.
void putKeyboardBack();

// --- pointer coordinates (coordinates.cpp) ---

// A coordinate as X takes it: rounded and clamped to the 16-bit range that
// the protocol carries. Infinities go to the nearer end; NaN has no value.
std::optional<int> coordinate(double value);

} // namespace kestrum::x11
