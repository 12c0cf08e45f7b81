// Where a keyboard layout types each character: the key, and the modifiers
// that reach the character's level, read from an xkbcommon keymap. The
// Wayland desktops type a layout's own characters with its own keys, as a
// person at that keyboard would.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstddef>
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
};
using LayoutPlaces = std::unordered_map<xkb_keysym_t, KeyPlace>;

// Every keysym of the first group that types a character, at the level that
// types it with the fewest modifiers, none of them `avoided` (Control, Alt
// and Super are taken for shortcuts, a lock would stay behind). The first
// level wins over the next, the lowest keycode within a level; keycodes past
// 255, which X clients cannot see, are left out. Written into `places`.
void placeCharacters(xkb_keymap* keymap, xkb_mod_mask_t avoided, LayoutPlaces& places);

// UTF-16 units as code points, in order; a lone surrogate as U+FFFD.
template <typename Visit>
void forEachCodePoint(const char16_t* units, std::size_t count, Visit visit) {
    for (std::size_t i = 0; i < count; ++i) {
        char32_t point = units[i];
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (point >= 0xD800 && point <= 0xDFFF) {
            point = 0xFFFD;
        }
        visit(point);
    }
}

} // namespace kestrum::linuxdesk
