// Where a keyboard layout types each character: the key, the modifiers that
// reach the character's level and the group it is in, read from an
// xkbcommon keymap. The Wayland desktops type a layout's own characters with
// its own keys, as a person at that keyboard would; a character is found by
// what its keysym stands for, under its Unicode name or an older one.
#pragma once

#include "platform/linux/characters.h"

#include <xkbcommon/xkbcommon.h>

#include <unordered_map>

namespace kestrum::linuxdesk {

// The keymap's masks of the modifiers the agent deals with; 0 for one the
// keymap lacks.
struct ModifierMasks {
    xkb_mod_mask_t shift = 0, lock = 0, control = 0, alt = 0, numLock = 0, super = 0;
};
ModifierMasks modifierMasks(xkb_keymap* keymap);

struct KeyPlace {
    xkb_keycode_t code = 0;
    xkb_mod_mask_t modifiers = 0;
    xkb_layout_index_t group = 0;
};
// By character, as the keys type it (a line break is Return's carriage
// return).
using LayoutPlaces = std::unordered_map<char32_t, KeyPlace>;

// Every character a level types, at the level that types it the cheapest
// way without a modifier that is `avoided` (Control, Alt and Super are taken
// for shortcuts, a lock would stay behind): the first group before the
// others, then the fewest modifiers, the first level, the lowest keycode.
// The keypad's keysyms type no character here, and keycodes past 255, which
// X clients cannot see, are left out. Written into `places`.
void placeCharacters(xkb_keymap* keymap, xkb_mod_mask_t avoided, LayoutPlaces& places);

} // namespace kestrum::linuxdesk
