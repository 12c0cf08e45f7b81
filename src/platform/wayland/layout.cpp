// Lookups in the user's layout, compiled by xkbcommon: which key types a
// character, and with which modifiers and in which group. The agent's
// keyboard has a state of its own, sent with each key, so a character of the
// layout's second group is typed in that group for the one key.
#include "platform/linux/characters.h"
#include "platform/wayland/wayland.h"

#include <algorithm>
#include <bit>

namespace kestrum::wayland {
namespace {

// X clients under Xwayland see keycodes up to 255 only.
constexpr xkb_keycode_t highestKeycode = 255;

xkb_mod_mask_t maskOf(xkb_keymap* layout, const char* name) {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(layout, name);
    return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << index;
}

// The cheapest way to a level without Control, Alt, Super or Lock; none when
// the level needs them.
std::optional<xkb_mod_mask_t> reachWith(xkb_keymap* layout, xkb_keycode_t code,
                                        xkb_layout_index_t group, xkb_level_index_t level,
                                        const Masks& masks) {
    xkb_mod_mask_t found[16];
    const std::size_t count =
        xkb_keymap_key_get_mods_for_level(layout, code, group, level, found, std::size(found));
    if (count == 0 && level == 0) return 0;
    const xkb_mod_mask_t avoided = masks.control | masks.alt | masks.super | masks.lock;
    std::optional<xkb_mod_mask_t> best;
    for (std::size_t i = 0; i < count; ++i) {
        if (found[i] & avoided) continue;
        if (!best || std::popcount(found[i]) < std::popcount(*best)) best = found[i];
    }
    return best;
}

struct Rank {
    xkb_layout_index_t group;
    int modifiers;
    xkb_keycode_t code;
    auto operator<=>(const Rank&) const = default;
};

Rank rankOf(const LayoutEntry& entry) {
    return {entry.group, std::popcount(entry.modifiers), entry.code};
}

} // namespace

Masks masksOf(xkb_keymap* layout) {
    return {maskOf(layout, XKB_MOD_NAME_SHIFT), maskOf(layout, XKB_MOD_NAME_CAPS),
            maskOf(layout, XKB_MOD_NAME_CTRL),  maskOf(layout, XKB_MOD_NAME_ALT),
            maskOf(layout, XKB_MOD_NAME_NUM),   maskOf(layout, XKB_MOD_NAME_LOGO)};
}

void layoutCharacters(xkb_keymap* layout, const Masks& masks, std::vector<LayoutEntry>& table) {
    table.clear();
    const xkb_keycode_t last = std::min(xkb_keymap_max_keycode(layout), highestKeycode);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(layout); code <= last; ++code) {
        const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(layout, code);
        for (xkb_layout_index_t group = 0; group < groups; ++group) {
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(layout, code, group);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                const xkb_keysym_t* syms = nullptr;
                if (xkb_keymap_key_get_syms_by_level(layout, code, group, level, &syms) != 1) continue;
                const char32_t character = linuxdesk::characterOf(syms[0]);
                if (character == 0) continue;
                if (const auto modifiers = reachWith(layout, code, group, level, masks)) {
                    table.push_back({character, code, *modifiers, group});
                }
            }
        }
    }
    std::stable_sort(table.begin(), table.end(), [](const LayoutEntry& a, const LayoutEntry& b) {
        if (a.character != b.character) return a.character < b.character;
        return rankOf(a) < rankOf(b);
    });
    table.erase(std::unique(table.begin(), table.end(),
                            [](const LayoutEntry& a, const LayoutEntry& b) {
                                return a.character == b.character;
                            }),
                table.end());
}

std::optional<LayoutEntry> layoutEntry(const std::vector<LayoutEntry>& table, char32_t character) {
    const auto found = std::lower_bound(
        table.begin(), table.end(), character,
        [](const LayoutEntry& entry, char32_t c) { return entry.character < c; });
    if (found == table.end() || found->character != character) return std::nullopt;
    return *found;
}

} // namespace kestrum::wayland
