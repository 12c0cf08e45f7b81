#include "platform/linux/keycodes.h"

#include <array>

#include <linux/input-event-codes.h>

namespace kestrum::linuxdesk {
namespace {

// Codes from the kernel's input-event-codes.h, by name where it helps.
constexpr std::uint16_t none = 0;
constexpr std::uint16_t keyKp7 = 71, keyKp8 = 72, keyKp9 = 73, keyKp4 = 75, keyKp5 = 76,
                        keyKp6 = 77, keyKp1 = 79, keyKp2 = 80, keyKp3 = 81, keyKp0 = 82,
                        keyKpDot = 83;
constexpr std::uint16_t keyLeftCtrl = 29, keyLeftShift = 42, keyRightShift = 54, keyLeftAlt = 56,
                        keyRightCtrl = 97, keyRightAlt = 100, keyLeftMeta = 125,
                        keyRightMeta = 126;

// Indexed by virtual key code. The ISO key beside the left Shift is the
// section key; the Help key sits where a PC keyboard has Insert; the Clear
// key's place is Num Lock's on a PC keyboard, which would toggle a lock the
// home platform does not have, so it has no key here.
constexpr std::array<std::uint16_t, 128> evdevTable = {
    30,  31,  32,  33,  35,  34,  44,  45,  // 0-7: a s d f h g z x
    46,  47,  86,  48,  16,  17,  18,  19,  // 8-15: c v section b q w e r
    21,  20,  2,   3,   4,   5,   7,   6,   // 16-23: y t 1 2 3 4 6 5
    13,  10,  8,   12,  9,   11,  27,  24,  // 24-31: = 9 7 - 8 0 ] o
    22,  26,  23,  25,  28,  38,  36,  40,  // 32-39: u [ i p Return l j '
    37,  39,  43,  51,  53,  49,  50,  52,  // 40-47: k ; \ , / n m .
    15,  57,  41,  14,  none, 1,  126, 125, // 48-55: Tab Space ` Delete - Escape RCommand Command
    42,  58,  56,  29,  54,  100, 97,  none, // 56-63: Shift CapsLock Option Control RShift ROption RControl Function
    187, 83,  none, 55, none, 78, none, none, // 64-71: F17 KP. - KP* - KP+ - Clear
    115, 114, 113, 98,  96,  none, 74, 188, // 72-79: VolUp VolDown Mute KP/ KPEnter - KP- F18
    189, 117, 82,  79,  80,  81,  75,  76,  // 80-87: F19 KP= KP0 KP1 KP2 KP3 KP4 KP5
    77,  71,  190, 72,  73,  124, 89,  95,  // 88-95: KP6 KP7 F20 KP8 KP9 Yen Ro KPJPComma
    63,  64,  65,  61,  66,  67,  123, 87,  // 96-103: F5 F6 F7 F3 F8 F9 Eisu F11
    122, 183, 186, 184, none, 68, 127, 88,  // 104-111: Kana F13 F16 F14 - F10 Menu F12
    none, 185, 110, 102, 104, 111, 62, 107, // 112-119: - F15 Help Home PageUp ForwardDelete F4 End
    60,  109, 59,  105, 106, 108, 103, none, // 120-127: F2 PageDown F1 Left Right Down Up -
};

} // namespace

std::optional<std::uint16_t> evdevCodeForKeyCode(std::uint16_t keyCode) {
    if (keyCode >= evdevTable.size() || evdevTable[keyCode] == none) return std::nullopt;
    return evdevTable[keyCode];
}

Modifier modifierOfKey(std::uint16_t evdevCode) {
    switch (evdevCode) {
    case keyLeftShift: case keyRightShift: return Modifier::shift;
    case keyLeftCtrl: case keyRightCtrl: return Modifier::control;
    case keyLeftAlt: case keyRightAlt: return Modifier::alt;
    case keyLeftMeta: case keyRightMeta: return Modifier::super;
    default: return Modifier::none;
    }
}

bool isKeypadNumber(std::uint16_t evdevCode) {
    switch (evdevCode) {
    case keyKp0: case keyKp1: case keyKp2: case keyKp3: case keyKp4:
    case keyKp5: case keyKp6: case keyKp7: case keyKp8: case keyKp9:
    case keyKpDot: return true;
    default: return false;
    }
}

std::uint16_t evdevCodeForButton(platform::MouseButton button) {
    switch (button) {
    case platform::MouseButton::right: return BTN_RIGHT;
    case platform::MouseButton::center: return BTN_MIDDLE;
    default: return BTN_LEFT;
    }
}

} // namespace kestrum::linuxdesk
