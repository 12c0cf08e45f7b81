// Shared by the X11 backend's files; not for the core or the tests' client.
#pragma once

#include "platform/platform.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrum::x11 {

// The whole backend as one table (platform.cpp).
const platform::Platform& platformTable();

// The backend's tables (events.cpp, permissions.cpp, applications.cpp).
const platform::EventServices& eventServices();
const platform::PermissionServices& permissionServices();
const platform::ApplicationServices& applicationServices();
const platform::ProcessServices& processServices();

// --- the connection (connection.cpp) ---

// The display connection, opened from DISPLAY when first asked for. Null
// when there is no display, or when the one there was has gone away.
Display* display();

// Checks the connection without blocking: a connection the server has closed
// is closed here and a new one is opened. True when a display is reachable.
bool reconnect();

// True when the current connection offers XTEST.
bool offersXTest();

// The event number of XKB's events on the current connection, or -1.
int xkbEventBase();

// --- keys (keysyms.cpp) ---

// The keysym of the key at this macOS virtual key code's position on an ANSI
// keyboard, or none when X11 has no such key.
std::optional<KeySym> keysymForKeyCode(std::uint16_t keyCode);

// The keysym that types this code point.
KeySym keysymForCodePoint(char32_t codePoint);

// UTF-16 units as code points; a lone surrogate becomes U+FFFD.
std::u32string codePointsOf(const char16_t* units, std::size_t count);

// --- the keymap (keymap.cpp) ---

// Presses and releases the key that produces the keysym, binding a spare
// keycode to it when the keymap has none; the binding stays until
// returnBorrowedKeycodes. Does not sync.
void typeKeysym(Display* display, KeySym keysym);

// Posts one press or release of the key that carries the keysym; nothing
// when the keymap has none.
void pressKeysym(Display* display, KeySym keysym, bool down);

// Unbinds every keycode that typing borrowed, putting the keymap back as it
// was, once the last press of one has had its grace. Syncs when it changed
// anything. Called before every reply, before other key events, on a new
// connection and at exit.
void returnBorrowedKeycodes(Display* display);

bool hasBorrowedKeycodes();

// Returns the borrowed keycodes on the current connection, if any: before a
// reply, at exit, and before a stop signal ends the process.
void putKeymapBack();

// Forgets what is known of the keymap (a new connection); the borrowed
// keycodes stay listed.
void forgetKeymap();

// Reads the keymap change notices that have arrived, without blocking.
void noteMappingChanges(Display* display);

// --- pointer coordinates (coordinates.cpp) ---

// A coordinate as X takes it: rounded and clamped to the 16-bit range that
// the protocol carries. Infinities go to the nearer end; NaN has no value.
std::optional<int> coordinate(double value);

} // namespace kestrum::x11
