// Shared by the KDE backend's files; not for the core or the tests' clients.
// The backend drives KWin: its keys, buttons, motion and wheel go through a
// device layer (devices.h), the layout's characters by their keys on the
// seat's own keymap, and the characters the layout lacks by a paste from a
// clipboard the agent owns for a moment (clipboard.cpp), with the user's
// clipboard put back after it.
#pragma once

#include "platform/linux/layout_places.h"
#include "platform/linux/paste_plan.h"
#include "platform/platform.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <sys/types.h>

struct wl_display;
struct wl_seat;
struct org_kde_kwin_fake_input;
struct zwlr_data_control_manager_v1;

namespace kestrum::kde {

// The whole backend as one table (platform.cpp).
const platform::Platform& platformTable();

// --- the seam's event operations that are the backend's own (events.cpp) ---

platform::EventSource* createSource(std::int32_t stateId);
void prepareText(const char16_t* units, std::size_t count);
bool post(std::uint32_t tap, platform::Event* event);

// --- the connection (connection.cpp) ---

// Connects to the compositor that WAYLAND_DISPLAY or WAYLAND_SOCKET names,
// when not connected yet. True when a compositor answered.
bool connect();

// Checks the connection without blocking: one the compositor closed or
// broke is dropped here and a new one is made. True when connected.
bool reconnect();

// The automatic choice's question: connects, and keeps the connection, when
// KWin offers this process its fake input or its emulated-input server.
bool probe();

// True when the compositor connected to is KWin: it offers globals of KDE's.
bool isKwin();

// The compositor's process as the connection's socket tells it; 0 when it
// does not.
pid_t compositorProcess();

// True when KWin offers this process its screencast interface.
bool offersScreencast();

// Why no input can be posted, for KESTRUM_DEBUG; empty when it can.
std::string_view whyNoInput();

// What the compositor offers; null when it does not.
wl_display* display();
wl_seat* seat();
org_kde_kwin_fake_input* fakeInput();
zwlr_data_control_manager_v1* dataControl();

// The seat's keymap as the compositor last sent it; empty before it has.
// `keymapSerial` changes whenever a new one arrives.
const std::string& seatKeymap();
std::uint64_t keymapSerial();

// The seat's Caps Lock and Num Lock, where the compositor tells them to this
// process; unknown otherwise.
enum class Lock { capsLock, numLock };
enum class LockState { unknown, unlocked, locked };
LockState lockState(Lock lock);

// Waits until the compositor has handled every request sent so far. False
// when the connection is broken.
bool roundTrip();

// Sends what is queued without waiting for anything.
void flush();

// Sends what is queued and handles whatever the compositor has sent, waiting
// at most `seconds` for something to arrive. False when the connection is
// broken.
bool dispatchFor(double seconds);

// The connection's descriptor, to wait on beside the parent's input; -1
// when there is none.
int connectionDescriptor();

// Milliseconds on the monotonic clock, as event time stamps carry them.
std::uint32_t timestamp();

// --- the pointer (pointer.cpp) ---

// A coordinate as whole pixels within the range that the protocols' fixed
// point carries (the compositor confines the pointer to its outputs); none
// for NaN.
std::optional<std::int32_t> pixel(double coordinate);

bool movePointer(platform::Point point);
// The button's evdev code; down or up. Moves to the point first.
bool pressButton(platform::Point point, std::uint32_t button, bool down);
// Lines, positive up (vertical) or left (horizontal).
bool scrollWheel(std::int32_t vertical, std::int32_t horizontal);
// Lets go of every button still down.
void releaseButtons();

// --- the layout (layout.cpp) ---

// What the backend types with, read from a keymap.
struct Layout {
    linuxdesk::ModifierMasks masks;
    linuxdesk::LayoutPlaces places;
    // Per modifier index, the key that holds the modifier while it is down;
    // 0 where none does.
    std::array<xkb_keycode_t, 32> modifierKeys{};
    // The keys that lock Caps Lock and Num Lock; 0 where none does.
    xkb_keycode_t capsLockKey = 0, numLockKey = 0;
    // The characters whose key, at their level, types another character
    // while Caps Lock, or Num Lock, is locked.
    std::unordered_set<char32_t> changedByCapsLock, changedByNumLock;
};
void readLayout(xkb_keymap* keymap, Layout& layout);

// The keys pressed, in order, to type a code point, and released in reverse:
// the modifier keys of its level, then its own key. Empty where the layout
// lacks it.
struct KeyStroke {
    std::array<xkb_keycode_t, 8> keys{};
    std::size_t count = 0;
};
KeyStroke strokeOf(const Layout& layout, char32_t point);

// --- the keyboard (keyboard.cpp) ---

// Presses or releases the key with this evdev code; a keypad digit goes
// down and up with Num Lock on.
bool pressKey(std::uint16_t evdev, bool down);
// True when the seat's layout types the code point with its keys, whatever
// the locks: a character that a lock changes counts only while KWin tells
// this process that lock's state (its key-state interface, offered to the
// programs it trusts), since a locked Caps Lock cannot be lifted unseen.
bool onLayout(char32_t point);
// Types the code points with the layout's keys; false, with nothing typed,
// when one of them is not on the layout.
bool typeOnLayout(std::u16string_view units);
// Presses the keys of a chord in order and releases them in reverse.
bool pressChord(const std::uint16_t* keys, std::size_t count);
// Caps Lock off while a text is typed, and back on afterwards; true when
// keys were sent for that.
void beginText();
bool endText();
// Releases every key still held and puts the locks back.
void putKeyboardBack();
// The connection is gone, and every key it held with it.
void forgetKeyboard();

// --- the clipboard (clipboard.cpp) ---

// Types the text by a paste: the clipboard and the primary selection hold it
// while the paste keys are tried, until an application asks for it; the
// user's selections are put back afterwards. False when no application
// asked.
bool pasteText(std::string_view utf8);
// Waits until the application that pasted last has had the time to read the
// text to its end: a selection that changes while GTK reads it makes GTK read
// the new one, and a key that comes first may be typed before the text.
void settlePaste();
// The user's selections back where they were, once a text has been typed:
// the agent then holds copies of them, which it serves whenever the
// connection is read (dispatchFor).
void putClipboardBack();
// True while the agent holds a selection that others may ask for.
bool servingClipboard();
// Writes the bytes to a pipe another program reads, giving up after so many
// seconds; a reader that closed its end costs nothing but the bytes. True
// when all were written.
bool writeToReader(int fd, std::string_view bytes, double seconds);

// --- the keeper of the user's selections (keeper.cpp) ---

// Hands the selections to a process of their own, which sets them and
// serves them until another program sets them or KWin goes away, whatever
// becomes of the agent. True once it has set them.
bool keepSelections(const linuxdesk::SavedClipboard& clipboard,
                    const linuxdesk::SavedClipboard& primary);
// The connection is gone, and every selection the agent held with it.
void forgetClipboard();

// --- typing (typing.cpp) ---

// A text being typed, and how far: its characters arrive one at a time
// (line breaks and tabs between them as keys of their own), and a paste may
// have typed those after the one it came for.
struct TextProgress {
    std::u16string units;
    std::size_t cursor = 0;  // where the next character is looked for
    std::size_t typedTo = 0; // the units before it are typed already
};
// Where a character that arrives is in the text, and which of its units are
// still to type: [from, to), empty when a paste typed them already. A
// character the text does not hold becomes a text of its own.
struct Span {
    std::size_t from = 0, to = 0;
};
Span placeInText(TextProgress& text, std::u16string_view piece);

// The whole of a text, before its first character.
void startText(const char16_t* units, std::size_t count);
// One character of it (or a piece of one): by the layout's keys, or by a
// paste that may type the characters after it that the layout lacks too.
// False when it could not be typed.
bool typeCharacters(const char16_t* units, std::size_t count);
// Before the reply: the locks and the user's selections as they were.
void finishText();

// Everything back as it was: keyboard and buttons (platform.cpp).
void putBack();

} // namespace kestrum::kde
