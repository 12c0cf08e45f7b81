// Key positions on Linux. The protocol's key code names a physical key by its
// place on an ANSI keyboard, as the macOS virtual key codes do; the Linux
// input layer names the same places by evdev code, and both X servers
// (keycode = evdev code + 8) and Wayland compositors build on those codes.
#pragma once

#include "platform/events.h"

#include <cstdint>
#include <optional>

namespace kestrum::linuxdesk {

// The evdev code of the key at this virtual key code's place, or none where
// a Linux keyboard has no such key (the Function key, unused codes) or where
// pressing it would change a lock the home platform does not have.
std::optional<std::uint16_t> evdevCodeForKeyCode(std::uint16_t keyCode);

// The modifier that a modifier key sets, by its evdev code (left and right
// alike); none for every other key.
enum class Modifier { none, shift, control, alt, super };
Modifier modifierOfKey(std::uint16_t evdevCode);

// True for the keys of the numeric keypad that type a digit or the decimal
// point: under Num Lock off they would move the cursor instead.
bool isKeypadNumber(std::uint16_t evdevCode);

// The evdev code of a mouse button: BTN_LEFT, BTN_RIGHT or BTN_MIDDLE.
std::uint16_t evdevCodeForButton(platform::MouseButton button);

} // namespace kestrum::linuxdesk
