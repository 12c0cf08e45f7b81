// Shared by the X11 backend's files; not for the core or the tests' client.
#pragma once

#include "platform/platform.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// --- keys (keysyms.cpp) ---

// The keysym of the key at this macOS virtual key code's position on an ANSI
// keyboard in the US layout, or none when X11 has no such key: how a key is
// found on a server whose keycodes are not the evdev ones.
std::optional<KeySym> keysymForKeyCode(std::uint16_t keyCode);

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

// --- the server's keymap (keymap.cpp) ---

// The server's keymap, fetched when first asked for and again after another
// client changed it; null when it cannot be had. Changes of our own are made
// in this copy and sent from it.
XkbDescPtr keymap(Display* display);

// Changes whenever a new copy is fetched.
unsigned keymapGeneration();

// Forgets the copy (a new connection, a change the server refused).
void forgetKeymap();

// Reads the events that have arrived, without blocking: a change another
// client made makes the copy stale; a client's answer to a ping is noted.
void noteMappingChanges(Display* display);

// Sends the keys from `first` to `last` as the copy has them, as one change,
// and waits until the server has made it. False when it refused it; the
// copy is then forgotten, to be fetched afresh.
bool sendKeys(Display* display, XkbDescPtr keymap, int first, int last);

// --- lookups in a keymap (layout.cpp) ---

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

// A key, the modifiers to hold with it, the group to press it in when that
// is not the keyboard's own (-1), and the borrowed place it presses (-1 for
// a key of the layout).
struct Stroke {
    KeyCode code = 0;
    unsigned mods = 0;
    int group = -1;
    int place = -1;
};

// The characters the layout types in the keyboard's state, each with the key
// that types it with the fewest modifiers (the lowest keycode among equals),
// sorted by character; the keycodes `skipped` are left out.
struct LayoutEntry {
    char32_t character = 0;
    Stroke stroke;
};
void layoutCharacters(const XkbDescRec& keymap, const KeyboardState& state,
                      const ModifierKeys& modifiers, const std::bitset<256>& skipped,
                      std::vector<LayoutEntry>& table);
std::optional<Stroke> strokeFor(const std::vector<LayoutEntry>& table, char32_t character);

// The keycode of the key at this virtual key code's place, or none.
std::optional<KeyCode> physicalKeycode(const XkbDescRec& keymap, std::uint16_t keyCode);

// The real modifiers that the keys carrying this keysym set (Num_Lock's).
unsigned modifiersOfKeysym(const XkbDescRec& keymap, KeySym keysym);

// True for a keycode with no keysyms that no virtual key code names: one that
// typing may bind for a while.
bool isSpare(const XkbDescRec& keymap, int code);

// True for a keycode that carries only keysyms of function keys (no
// character, no modifier, no action) and that no virtual key code names:
// one that typing may borrow when no keycode is spare.
bool isLendableFunctionKey(const XkbDescRec& keymap, int code);

// A key's whole entry: its groups' types, group information and keysyms.
struct KeyEntry {
    std::array<unsigned char, XkbNumKbdGroups> types{};
    unsigned char groupInfo = 0;
    unsigned char width = 0;
    std::vector<KeySym> syms;
};
KeyEntry keyEntry(const XkbDescRec& keymap, KeyCode code);
// False when the keymap's storage could not grow.
bool writeKeyEntry(XkbDescPtr keymap, KeyCode code, const KeyEntry& entry);

// The index of a key type of four levels reached with Shift and a third-level
// modifier that can be pressed (Mod3 or Mod5, never one a shortcut or a lock
// uses), as the layouts' FOUR_LEVEL is; -1 when the keymap has none.
int fourLevelType(const XkbDescRec& keymap, unsigned pressable);

// The entry of a borrowed key from its levels, four per group in order (the
// second typed with Shift, the third and fourth through `fourLevel`, which
// the key then has); NoSymbol leaves a level unbound, and a key with nothing
// bound has no groups at all. `entry` keeps its storage.
void borrowedEntry(std::span<const KeySym> levels, int fourLevel, KeyEntry& entry);

// --- borrowed keycodes (borrowing.cpp) ---

// Sleeps, noting how late the sleep woke: the busier the machine, the longer
// clients take to hear of a new binding.
void sleepNoting(std::uint32_t micros);

// The text about to be typed, as code points, with the characters the
// layout types: the characters it needs that the layout lacks are bound now,
// as many as there are places for.
void prepareBorrowing(Display* display, std::u32string_view text, const KeyboardState& state,
                      const ModifierKeys& modifiers, const std::vector<LayoutEntry>& layout);

// How to press the place that holds the character, binding it first (with
// as many of the characters after it as fit), waiting for a place when every
// one was pressed too recently; none when no place can be had.
std::optional<Stroke> borrowedStroke(Display* display, char32_t character,
                                     std::u32string_view rest, const KeyboardState& state,
                                     const ModifierKeys& modifiers,
                                     const std::vector<LayoutEntry>& layout);

// Just before a borrowed place is pressed: waits until clients have heard of
// its binding, and notes the press.
void beforeBorrowedPress(const Stroke& stroke);

// Just after: the client that got it is asked to say when it has handled it.
void afterBorrowedPress(Display* display);

// The keycodes lent to characters now, left out of the layout's characters.
const std::bitset<256>& lentKeycodes();

// The text is over.
void endBorrowing();

// Gives every borrowed keycode back in one change once the client has
// translated every press of one (waiting for that, or, without
// `waitForClients`, leaving everything as it is until asked again), and
// releases the standing hold; the bindings stay listed when there is no
// connection to do it on.
void giveBackBorrowed(bool waitForClients);

// A new connection: what was borrowed on a server that kept it goes back,
// what the server no longer has is forgotten.
void giveBackAfterReconnect(Display* display);

// A fresh copy of the keymap: the bindings it no longer holds are forgotten
// (another client took the keycode, or the keymap was replaced).
void noteKeymapFetched(const XkbDescRec& keymap);

// --- the client the keys go to (pings.cpp) ---

// Finds the client that has the keyboard focus and whether it answers pings
// (_NET_WM_PING), which tells when it has handled every event sent to it
// before (it lists them, or has answered one). True when it is another
// client than last time.
bool findFocusClient(Display* display);
bool focusClientAnswers();

// Just after keys were sent for the client to translate (at `now`): asks it
// to answer once it has handled them, unless a question is already out.
void askFocusClient(Display* display, double now);

// An event read off the connection: true when it was an answer to a ping
// (or any ping message), which moves answeredUpTo on.
bool noteAnswer(Display* display, const XEvent& event, double now);

// No key waits for an answer any more: a question out is forgotten, and the
// root's events (which a client that never answers would leave us hearing)
// are no longer asked for.
void stopAskingFocusClient(Display* display);

// Every key sent to the focus client before this moment has been handled.
double answeredUpTo();

// When the focus client last answered: it was alive then.
double answeredAt();

// A new connection: no client is known.
void forgetFocusClient();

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
