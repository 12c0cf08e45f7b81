/*
 * Finds, in an xkbcommon keymap, the keycode, modifier mask and group that type each character.
 * placeCharacters walks levels 0 to 3, keycodes up to at most 255 and every group of each key, and
 * turns a level's single keysym into a character with characterOf. For each place it asks
 * reachWith for the mask with the fewest modifiers that reaches the level without an avoided one,
 * and rankOf settles between two places of one character. modifierMasks supplies the masks that
 * callers combine into `avoided`.
 */
#include "platform/linux/layout_places.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <optional>
#include <tuple>

namespace kestrum::linuxdesk {
namespace {

xkb_mod_mask_t maskOf(xkb_keymap* keymap, const char* name) {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    // A modifier the keymap lacks gives 0, so or-ing it into `avoided` changes nothing.
    return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << index;
}

// The cheapest way to the level, or none when every way needs a modifier
// that is avoided.
std::optional<xkb_mod_mask_t> reachWith(xkb_keymap* keymap, xkb_keycode_t code,
                                        xkb_layout_index_t group, xkb_level_index_t level,
                                        xkb_mod_mask_t avoided) {
    xkb_mod_mask_t found[16];
    const std::size_t count =
        xkb_keymap_key_get_mods_for_level(keymap, code, group, level, found, std::size(found));
    // Level 0 counts as reached with no modifiers even when no mask is listed for it; any other
    // level without a mask gives none.
    if (count == 0 && level == 0) return 0;
    std::optional<xkb_mod_mask_t> best;
    for (std::size_t i = 0; i < count; ++i) {
        if (found[i] & avoided) continue;
        // Only a strictly smaller modifier count replaces the best, so among equal masks the first
        // listed stays.
        if (!best || std::popcount(found[i]) < std::popcount(*best)) best = found[i];
    }
    return best;
}

// Group comes before modifier count: group 0 with Shift, (0,1), beats group 1 with none, (1,0).
auto rankOf(const KeyPlace& place) {
    return std::make_tuple(place.group, std::popcount(place.modifiers));
}

} // namespace

ModifierMasks modifierMasks(xkb_keymap* keymap) {
    return {maskOf(keymap, XKB_MOD_NAME_SHIFT), maskOf(keymap, XKB_MOD_NAME_CAPS),
            maskOf(keymap, XKB_MOD_NAME_CTRL),  maskOf(keymap, XKB_MOD_NAME_ALT),
            maskOf(keymap, XKB_MOD_NAME_NUM),   maskOf(keymap, XKB_MOD_NAME_LOGO)};
}

// Levels in order and keycodes upwards: among equals the first found stays.
void placeCharacters(xkb_keymap* keymap, xkb_mod_mask_t avoided, LayoutPlaces& places) {
    // Cleared first, so places from an earlier keymap do not linger.
    places.clear();
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    for (xkb_level_index_t level = 0; level < 4; ++level) {
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= last; ++code) {
            const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap, code);
            for (xkb_layout_index_t group = 0; group < groups; ++group) {
                const xkb_keysym_t* syms = nullptr;
                // A level with no keysym or with several is skipped.
                if (xkb_keymap_key_get_syms_by_level(keymap, code, group, level, &syms) != 1) continue;
                const char32_t character = characterOf(syms[0]);
                if (character == 0) continue;
                const auto modifiers = reachWith(keymap, code, group, level, avoided);
                if (!modifiers) continue;
                const KeyPlace place{code, *modifiers, group};
                // try_emplace keeps an existing place; it is replaced only when the new one ranks
                // lower.
                const auto [at, added] = places.try_emplace(character, place);
                if (!added && rankOf(place) < rankOf(at->second)) at->second = place;
            }
        }
    }
}

} // namespace kestrum::linuxdesk
