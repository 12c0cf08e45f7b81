// Shared by the Wayland backend's files; not for the core or the tests'
// clients. The backend drives a wlroots compositor through two devices of
// its own, a virtual keyboard and a virtual pointer, made once per
// connection and kept for as long as it lasts.
#pragma once

#include "platform/linux/layout_places.h"
#include "platform/platform.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct wl_display;
struct zwp_virtual_keyboard_v1;
struct zwlr_virtual_pointer_v1;

namespace kestrum::wayland {

// The whole backend as one table (platform.cpp).
const platform::Platform& platformTable();

// --- posting (events.cpp); the records are every Linux desktop's ---

// Stands for the connection, which may be replaced when the compositor
// restarts; asking for it at start-up makes the devices, long before the
// first key. Null while there are no devices.
platform::EventSource* createSource(std::int32_t stateId);
// Binds the text's absent characters before its first key.
void prepareText(const char16_t* units, std::size_t count);
// Sends the event's requests and waits until the compositor has handled them.
bool post(std::uint32_t tap, platform::Event* event);

// --- the connection (connection.cpp) ---

// Connects to the compositor that WAYLAND_DISPLAY or WAYLAND_SOCKET names,
// when not connected yet, and waits up to 2 s for its answers. True when a
// compositor took the connection, even one that has not answered yet
// (stopped): it is the session's, and is driven once it answers.
bool connect();

// Checks the connection without blocking: one the compositor closed or
// broke is dropped here and a new one is made. True when connected.
bool reconnect();

// True when both devices exist on the current connection and the
// compositor accepted them without a protocol error.
bool devicesReady();

// Says, under KESTRUM_DEBUG=1, what a compositor that answered lacks for the
// devices (a seat, the managers); nothing while they are ready.
void explainUnready();

// True when the compositor offers screen capture to its clients.
bool offersScreenCapture();

// The devices; null when there are none.
zwp_virtual_keyboard_v1* keyboard();
zwlr_virtual_pointer_v1* pointer();

// Waits until the compositor has handled every request sent so far; false
// when the connection broke instead.
bool roundTrip();

// The extent of the output layout in compositor coordinates: the box that
// holds every output. Empty (width 0) when no output is known.
struct Box {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
Box layoutBox();

// The smallest box that holds both; an empty box adds nothing.
Box unite(Box a, Box b);

// Milliseconds on the monotonic clock, as event time stamps carry them.
std::uint32_t timestamp();

// --- the pointer (pointer.cpp) ---

// An absolute motion as the virtual pointer takes it: a place within the
// extent of the layout, x / xExtent of the way across and y / yExtent down,
// in units finer than a pixel so that the compositor's arithmetic lands on
// the whole pixel meant. A point outside the layout is brought to its
// nearest edge; a NaN coordinate names no place at all.
struct AbsoluteMotion {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t xExtent = 0;
    std::uint32_t yExtent = 0;
};
std::optional<AbsoluteMotion> absoluteMotion(platform::Point point, Box layout);

// One wheel event of so many lines (positive up, or left) as a Wayland axis
// takes it: positive is down, or right; a line is one discrete step of 15.
struct WheelSteps {
    double value = 0;
    std::int32_t discrete = 0;
};
WheelSteps wheelSteps(std::int32_t lines);

void movePointer(platform::Point point);
// The button's evdev code; down or up. Moves to the point first.
void pressButton(platform::Point point, std::uint32_t button, bool down);
void scrollWheel(std::int32_t vertical, std::int32_t horizontal);
// Lets go of every button still down.
void releaseButtons();

// --- the keymap text (keymap_text.cpp) ---

// The user's layout as text, with what the agent needs to lend its spare
// keycodes to other characters: a spare keycode is one the agent never
// presses for its own meaning and that carries no character and no
// modifier, at most 255 so that X clients under Xwayland can see it. Each
// lends two levels, the second reached with Shift.
struct SpareKey {
    xkb_keycode_t code = 0;
    std::string name;            // its name in the keycodes section
    bool named = false;          // the layout names it already
    std::size_t statementAt = 0; // its statement in the symbols section,
    std::size_t statementEnd = 0; // an empty range when it has none
};
struct KeymapTemplate {
    std::string layout; // the layout's own text, as xkbcommon writes it
    std::size_t keycodesEnd = 0; // where lines are added to each section
    std::size_t typesEnd = 0;
    std::size_t symbolsEnd = 0;
    std::vector<SpareKey> spares;
};

// Reads the layout's spare keycodes; `pressed` lists the keycodes the agent
// presses for their own meaning. Empty (no layout text) when the layout
// cannot be written as text. The text names its keycodes section as the
// agent's own.
KeymapTemplate keymapTemplate(xkb_keymap* layout, std::span<const xkb_keycode_t> pressed);

// True for a keymap the agent wrote, as the compositor sends it back.
bool isOwnKeymap(std::string_view text);

// The keymap of the layout with each spare key's two levels bound to the
// keysyms given (two per spare, in order; XKB_KEY_NoSymbol leaves a level
// unbound). A spare with neither level bound keeps the layout's own
// statement. Written into `out`, whose storage is reused.
void writeKeymap(const KeymapTemplate& keymap, std::span<const xkb_keysym_t> levels,
                 std::string& out);

// --- the keymap (keymap.cpp) ---

// A new connection's keyboard: the layout is the seat's keymap text when the
// compositor sent one, else xkbcommon's default from the environment. False
// when no keymap could be made or uploaded.
bool startKeyboard(zwp_virtual_keyboard_v1* device, std::string_view seatKeymap);
// The connection is gone, and the keyboard with it.
void forgetKeyboard();

// A keymap the compositor sent the seat's clients: the seat's layout, unless
// it is one of the agent's own, is followed from the next text or key on.
void noteSeatKeymap(std::string_view text);
// Takes up the seat's new layout, if one came; the places lent so far are
// forgotten with the old one.
void followSeatLayout();

// The layout's keymap, its masks and where it types each character.
const KeymapTemplate& layoutKeymap();
const linuxdesk::ModifierMasks& masks();
const linuxdesk::LayoutPlaces& characters();

// Sends a keymap to the compositor as the virtual keyboard's; false when it
// could not be sent. Our keymaps name their keycodes section so that the
// seat's copies of them are told from other keyboards'.
bool uploadKeymap(const std::string& text);

// --- borrowed places (borrowing.cpp) ---

// The text about to be typed, as the keys will type it: the characters the
// layout lacks are bound in one upload, as many as there are places for.
// False when the upload failed.
bool prepareBorrowing(std::u32string_view text);

// The key and modifiers that type the character from a borrowed place,
// binding it first (with as many of the characters of `rest` as fit) and
// waiting for a place when each was pressed too recently; none when no
// place can be had or the upload failed.
struct BorrowedKey {
    xkb_keycode_t code = 0;
    xkb_mod_mask_t modifiers = 0;
    std::size_t place = 0;
};
std::optional<BorrowedKey> borrowedKey(char32_t character, std::u32string_view rest);
void noteBorrowedPress(std::size_t place);

// The text is over.
void endBorrowing();

// A new layout: every place free and none of them bound.
void startBorrowing();

// Uploads the layout's own keymap once every press of a place is taken as
// translated (waiting for that with `wait`, else leaving everything as it
// is). True when nothing is borrowed any more.
bool giveBackPlaces(bool wait);

// --- Xwayland (xwayland.cpp) ---

// When DISPLAY names an Xwayland server, the agent listens to its keymap
// notices: an X client there translates its keys with the keymap Xwayland
// has, so a key goes only once Xwayland has the keymap uploaded before it.
// Does nothing where there is no such server.
void watchXwayland();
// Forgets the notices read so far: the next upload is waited for.
void expectXwaylandKeymap();
// Waits until Xwayland has told of a new keymap since, at most `seconds`.
void awaitXwaylandKeymap(double seconds);

// --- typing (typing.cpp) ---

// The whole of a text before its keys: the characters the layout lacks are
// bound to spare keycodes in one keymap change.
void prepareCharacters(const char16_t* units, std::size_t count);
// Types the characters: each one a key of the layout or a borrowed one.
// False when one of them could not be typed (nothing after it is).
bool typeCharacters(const char16_t* units, std::size_t count);
// Presses or releases the key with this evdev code under the flags.
void pressKey(std::uint16_t evdev, bool down, std::uint64_t flags);

// Releases every key and modifier still held and gives the spare keycodes
// back to the layout, once the last borrowed press is taken as translated
// (waiting for that with `wait`). True when nothing is left to give back.
bool putKeyboardBack(bool wait);
// The connection is gone: nothing is held any more.
void forgetTyping();

// Everything back as it was: keyboard and buttons (platform.cpp); with
// `wait`, once the last borrowed press is taken as translated, else only if
// it is already. True when nothing is left to put back.
bool putBack(bool wait);
// The same, waiting: what an ending agent does.
void putBackEnding();

} // namespace kestrum::wayland
