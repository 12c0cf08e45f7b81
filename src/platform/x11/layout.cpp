// Lookups in a keymap as XKB describes it: groups, key types with their
// level maps, actions and key names. Each reads what the server itself would
// do with a key press in a given group and modifier state, and none needs
// the server: a keymap built by hand will do.
#include "platform/linux/characters.h"
#include "platform/linux/keycodes.h"
#include "platform/x11/x11.h"

#include <X11/keysym.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace kestrum::x11 {
namespace {

// The macros take no const.
XkbDescPtr mutableDesc(const XkbDescRec& desc) { return const_cast<XkbDescPtr>(&desc); }

// Xorg, Xvfb and Xwayland name their keycodes after the evdev codes: the key
// "AC01" (where an ANSI keyboard has A) is keycode 30 + 8.
bool namesEvdevCodes(const XkbDescRec& desc) {
    constexpr int acZeroOne = 30 + 8;
    if (!desc.names || !desc.names->keys || desc.max_key_code < acZeroOne) return false;
    return std::strncmp(desc.names->keys[acZeroOne].name, "AC01", XkbKeyNameLength) == 0;
}

XkbAction actionAt(const XkbDescRec& desc, int code, int group, int level) {
    XkbDescPtr xkb = mutableDesc(desc);
    if (!XkbKeyHasActions(xkb, code)) return XkbAction{};
    return *XkbKeyActionEntry(xkb, code, level, group);
}

int groupOf(const XkbDescRec& desc, int code, int group) {
    XkbDescPtr xkb = mutableDesc(desc);
    return effectiveGroup(group, XkbKeyNumGroups(xkb, code), XkbKeyGroupInfo(xkb, code));
}

const XkbKeyTypeRec& typeOf(const XkbDescRec& desc, int code, int group) {
    return *XkbKeyKeyType(mutableDesc(desc), code, group);
}

// The modifiers a key sets while it is held, or 0 for any other action.
unsigned setsModifiers(const XkbDescRec& desc, int code, const XkbAction& action) {
    if (action.type != XkbSA_SetMods) return 0;
    if (action.mods.flags & XkbSA_UseModMapMods) return desc.map->modmap[code];
    return action.mods.mask;
}

bool namedByKeyCode(const XkbDescRec& desc, int code) {
    for (std::uint16_t keyCode = 0; keyCode < 128; ++keyCode) {
        if (physicalKeycode(desc, keyCode) == std::optional<KeyCode>(code)) return true;
    }
    return false;
}

bool isStateKeysym(KeySym sym) {
    return (sym >= XK_Shift_L && sym <= XK_Hyper_R) ||
           (sym >= XK_ISO_Lock && sym <= XK_ISO_Last_Group_Lock) || sym == XK_Mode_switch ||
           sym == XK_Num_Lock || sym == XK_Scroll_Lock;
}

} // namespace

ModifierKeys modifierKeys(const XkbDescRec& desc, const KeyboardState& state) {
    ModifierKeys keys;
    for (int code = desc.min_key_code; code <= desc.max_key_code; ++code) {
        if (XkbKeyNumGroups(mutableDesc(desc), code) == 0) continue;
        const int group = groupOf(desc, code, state.group);
        const int level = levelOf(typeOf(desc, code, group), state.held);
        const unsigned mods = setsModifiers(desc, code, actionAt(desc, code, group, level));
        if (std::popcount(mods) != 1 || (keys.pressable & mods)) continue;
        keys.code[std::countr_zero(mods)] = static_cast<KeyCode>(code);
        keys.pressable |= mods;
    }
    return keys;
}

// A level whose press does something besides typing (sets a modifier,
// switches the group) is not a character's key. A character of another group
// of the layout (Latin letters while a Russian group is locked) is typed in
// that group, latched for the key, rather than bound to a borrowed key. Among
// the keys that type a character, one of the keyboard's own group wins, then
// the one with the fewest modifiers, then the lowest keycode.
void layoutCharacters(const XkbDescRec& desc, const KeyboardState& state,
                      const ModifierKeys& modifiers, const std::bitset<256>& skipped,
                      std::vector<LayoutEntry>& table) {
    XkbDescPtr xkb = mutableDesc(desc);
    table.clear();
    int groups = 1;
    for (int code = desc.min_key_code; code <= desc.max_key_code; ++code) {
        if (skipped.test(static_cast<std::size_t>(code))) continue;
        groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(xkb, code)));
    }
    for (int keyboardGroup = 0; keyboardGroup < groups; ++keyboardGroup) {
        const bool own = keyboardGroup == state.group;
        for (int code = desc.min_key_code; code <= desc.max_key_code; ++code) {
            if (XkbKeyNumGroups(xkb, code) == 0 || skipped.test(static_cast<std::size_t>(code))) {
                continue;
            }
            const int group = groupOf(desc, code, keyboardGroup);
            const XkbKeyTypeRec& type = typeOf(desc, code, group);
            for (int level = 0; level < type.num_levels; ++level) {
                const char32_t character =
                    linuxdesk::characterOf(XkbKeySymEntry(xkb, code, level, group));
                if (character == 0) continue;
                if (actionAt(desc, code, group, level).type != XkbSA_NoAction) continue;
                const std::optional<unsigned> mods =
                    modifiersForLevel(type, state.held, modifiers.pressable, level);
                if (!mods) continue;
                table.push_back({character, Stroke{static_cast<KeyCode>(code), *mods,
                                                   own ? -1 : keyboardGroup}});
            }
        }
    }
    std::sort(table.begin(), table.end(), [](const LayoutEntry& a, const LayoutEntry& b) {
        if (a.character != b.character) return a.character < b.character;
        if ((a.stroke.group < 0) != (b.stroke.group < 0)) return a.stroke.group < 0;
        const int modsA = std::popcount(a.stroke.mods), modsB = std::popcount(b.stroke.mods);
        return modsA != modsB ? modsA < modsB : a.stroke.code < b.stroke.code;
    });
    table.erase(std::unique(table.begin(), table.end(),
                            [](const LayoutEntry& a, const LayoutEntry& b) {
                                return a.character == b.character;
                            }),
                table.end());
}

std::optional<Stroke> strokeFor(const std::vector<LayoutEntry>& table, char32_t character) {
    const auto found = std::lower_bound(
        table.begin(), table.end(), character,
        [](const LayoutEntry& entry, char32_t c) { return entry.character < c; });
    if (found == table.end() || found->character != character) return std::nullopt;
    return found->stroke;
}

// The evdev code tells the place on servers that use it; on any other, the
// key that carries the US layout's keysym of that place in its first group.
std::optional<KeyCode> physicalKeycode(const XkbDescRec& desc, std::uint16_t keyCode) {
    if (namesEvdevCodes(desc)) {
        const std::optional<std::uint16_t> evdev = linuxdesk::evdevCodeForKeyCode(keyCode);
        if (!evdev || *evdev + 8 > desc.max_key_code) return std::nullopt;
        return static_cast<KeyCode>(*evdev + 8);
    }
    const std::optional<KeySym> keysym = keysymForKeyCode(keyCode);
    if (!keysym) return std::nullopt;
    XkbDescPtr xkb = mutableDesc(desc);
    for (int code = desc.min_key_code; code <= desc.max_key_code; ++code) {
        if (XkbKeyNumGroups(xkb, code) == 0) continue;
        const XkbKeyTypeRec& type = typeOf(desc, code, 0);
        for (int level = 0; level < type.num_levels; ++level) {
            if (XkbKeySymEntry(xkb, code, level, 0) == *keysym) return static_cast<KeyCode>(code);
        }
    }
    return std::nullopt;
}

unsigned modifiersOfKeysym(const XkbDescRec& desc, KeySym keysym) {
    XkbDescPtr xkb = mutableDesc(desc);
    unsigned mods = 0;
    for (int code = desc.min_key_code; code <= desc.max_key_code; ++code) {
        if (XkbKeyNumSyms(xkb, code) > 0 && XkbKeySymEntry(xkb, code, 0, 0) == keysym) {
            mods |= desc.map->modmap[code];
        }
    }
    return mods;
}

// A keycode that a virtual key code names could be pressed as a key one day
// (a JIS key, F19), so it is never lent to a character.
bool isSpare(const XkbDescRec& desc, int code) {
    XkbDescPtr xkb = mutableDesc(desc);
    if (code < desc.min_key_code || code > desc.max_key_code) return false;
    if (XkbKeyNumGroups(xkb, code) != 0 || XkbKeyNumSyms(xkb, code) != 0) return false;
    return !namesEvdevCodes(desc) || !namedByKeyCode(desc, code);
}

// Keysyms of function keys only: no character, no modifier, lock or group,
// and no action, which the server would run (switch the console, end
// itself) whatever the keysym.
bool isLendableFunctionKey(const XkbDescRec& desc, int code) {
    XkbDescPtr xkb = mutableDesc(desc);
    if (code < desc.min_key_code || code > desc.max_key_code) return false;
    if (XkbKeyNumSyms(xkb, code) == 0 || desc.map->modmap[code] != 0) return false;
    if (desc.server && desc.server->vmodmap && desc.server->vmodmap[code] != 0) return false;
    if (XkbKeyHasActions(xkb, code)) {
        for (int i = 0; i < XkbKeyNumActions(xkb, code); ++i) {
            if (XkbKeyActionsPtr(xkb, code)[i].type != XkbSA_NoAction) return false;
        }
    }
    for (int i = 0; i < XkbKeyNumSyms(xkb, code); ++i) {
        const KeySym sym = XkbKeySymsPtr(xkb, code)[i];
        if (linuxdesk::characterOf(static_cast<std::uint32_t>(sym)) != 0 || isStateKeysym(sym)) {
            return false;
        }
    }
    return !namedByKeyCode(desc, code);
}

KeyEntry keyEntry(const XkbDescRec& desc, KeyCode code) {
    XkbDescPtr xkb = mutableDesc(desc);
    KeyEntry entry;
    const XkbSymMapRec& map = desc.map->key_sym_map[code];
    std::copy(std::begin(map.kt_index), std::end(map.kt_index), entry.types.begin());
    entry.groupInfo = map.group_info;
    entry.width = map.width;
    const int count = XkbKeyNumSyms(xkb, code);
    entry.syms.assign(XkbKeySymsPtr(xkb, code), XkbKeySymsPtr(xkb, code) + count);
    return entry;
}

bool writeKeyEntry(XkbDescPtr desc, KeyCode code, const KeyEntry& entry) {
    KeySym* syms = XkbResizeKeySyms(desc, code, static_cast<int>(entry.syms.size()));
    if (!syms && !entry.syms.empty()) return false;
    std::copy(entry.syms.begin(), entry.syms.end(), syms);
    XkbSymMapRec& map = desc->map->key_sym_map[code];
    std::copy(entry.types.begin(), entry.types.end(), std::begin(map.kt_index));
    map.group_info = entry.groupInfo;
    map.width = entry.width;
    return true;
}

// Shift and one modifier that is neither a shortcut's (Control, Alt, Super)
// nor a lock's (Num Lock is usually Mod2): Mod3 or Mod5, the third level's.
int fourLevelType(const XkbDescRec& desc, unsigned pressable) {
    for (int index = 0; index < desc.map->num_types; ++index) {
        const XkbKeyTypeRec& type = desc.map->types[index];
        const unsigned other = type.mods.mask & ~ShiftMask;
        if (type.num_levels != 4 || !(type.mods.mask & ShiftMask) || std::popcount(other) != 1) {
            continue;
        }
        if (!(other & (Mod3Mask | Mod5Mask) & pressable)) continue;
        const unsigned mods[] = {0, ShiftMask, other, ShiftMask | other};
        bool fits = true;
        for (int level = 0; level < 4 && fits; ++level) {
            fits = modifiersForLevel(type, 0, pressable, level) == std::optional<unsigned>(mods[level]);
        }
        if (fits) return index;
    }
    return -1;
}

// The second level is typed with Shift, as a two-level key types it; the
// third and fourth with the four-level type's modifiers. A key with nothing
// bound has no groups at all.
void borrowedEntry(std::span<const KeySym> levels, int fourLevel, KeyEntry& entry) {
    int groups = 0;
    bool high = false;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] == NoSymbol) continue;
        groups = static_cast<int>(i / 4) + 1;
        high = high || i % 4 >= 2;
    }
    const int width = high ? 4 : 2;
    entry.types.fill(static_cast<unsigned char>(high ? fourLevel : XkbTwoLevelIndex));
    entry.groupInfo = groups == 0 ? 0 : XkbSetGroupInfo(groups, XkbWrapIntoRange, 0);
    entry.width = static_cast<unsigned char>(groups == 0 ? 0 : width);
    entry.syms.clear();
    for (int group = 0; group < groups; ++group) {
        const auto first = levels.begin() + 4 * group;
        entry.syms.insert(entry.syms.end(), first, first + width);
    }
}

} // namespace kestrum::x11
