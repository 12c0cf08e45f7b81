// A client of a compositor's emulated-input server (libei), shared by the
// desktops that hand one out: mutter's remote-desktop session and KWin's
// EIS interface. Handed the socket the compositor gave, it binds the seat's
// keyboard and absolute pointer (with their buttons and wheel), reads the
// keyboard's keymap, and sends keys by evdev code, buttons, absolute motion
// and wheel steps, each closed by a frame. `settle` is a round trip: once it
// returns true, the server has every event sent before it.
//
// One connection at a time, for the whole process. A server that pauses the
// devices makes them unusable until it resumes them; one that goes away is
// noticed at the next call, which then answers false, never a crash. libei's
// own messages become explanations under KESTRUM_DEBUG=1 and are otherwise
// dropped.
#pragma once

#include "platform/linux/placement.h"

#include <cstdint>
#include <span>
#include <string>

namespace kestrum::linuxdesk::ei {

// Takes the socket (closed by the connection from then on, or at once when
// the connection cannot be made), and waits up to `seconds` until the
// server offers a keyboard and an absolute pointer and lets them be used.
// False when it did not; the connection is then closed.
bool connect(int fd, double seconds);

// Closes the connection, if any; keys and buttons still down are the
// caller's to release first.
void disconnect();

// True while connected: the server has not gone away. Handles whatever it
// has sent, without waiting.
bool connected();

// True while connected and the server lets the keyboard and the pointer be
// used (it may pause them, and resume them later).
bool usable();

// The keyboard's keymap as XKB text, and a number that changes whenever the
// server gives the keyboard a new one; empty when it gave none.
const std::string& keymap();
std::uint64_t keymapSerial();

// The regions of the layout in which the absolute pointer moves (the
// monitors); empty when the server names none.
std::span<const Box> regions();

// Each sends one event and its frame; false when it could not be sent (no
// connection, or the device it needs is paused or missing).
bool key(std::uint32_t evdev, bool down);
bool button(std::uint32_t evdev, bool down);
// To the whole pixel of the point, on the region that holds it or the
// nearest one; where the server names no region, to the point itself.
bool motion(platform::Point point);
// Wheel steps, each one detent: positive goes down (vertical) or right
// (horizontal).
bool wheel(bool horizontal, std::int32_t steps);

// Waits, at most `seconds`, until the server has answered a ping sent after
// every event so far. False when it went away or did not answer in time.
// The default is as long as the desktops' D-Bus replies are waited for: a
// compositor starting up on a busy machine may take seconds to answer.
bool settle(double seconds = 5.0);

} // namespace kestrum::linuxdesk::ei
