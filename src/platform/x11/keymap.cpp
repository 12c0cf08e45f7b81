// The keymap as XKB describes it: groups, key types with their level maps,
// actions and key names. Lookups read what the server itself would do with a
// key press in the current group and modifier state.
#include "platform/linux/keycodes.h"
#include "platform/x11/x11.h"

#include <X11/keysym.h>

#include <bit>
#include <cstring>
#include <deque>

namespace kestrum::x11 {
namespace {

struct Copy {
    XkbDescPtr desc = nullptr;
    bool stale = false;
    unsigned generation = 0; // counts the copies fetched
    // The serials of our own recent changes. The server reports each change
    // once per keyboard device, all with the serial of the request.
    std::deque<unsigned long> ownChanges;
};

Copy& copy() {
    static Copy state;
    return state;
}

void release(Copy& c) {
    if (c.desc) XkbFreeKeyboard(c.desc, XkbAllComponentsMask, True);
    c.desc = nullptr;
}

// Xorg, Xvfb and Xwayland name their keycodes after the evdev codes: the key
// "AC01" (where an ANSI keyboard has A) is keycode 30 + 8.
bool namesEvdevCodes(const XkbDescRec& desc) {
    constexpr int acZeroOne = 30 + 8;
    if (!desc.names || !desc.names->keys || desc.max_key_code < acZeroOne) return false;
    return std::strncmp(desc.names->keys[acZeroOne].name, "AC01", XkbKeyNameLength) == 0;
}

void load(Display* d) {
    Copy& c = copy();
    release(c);
    c.stale = false;
    c.desc = XkbGetMap(d, XkbAllMapComponentsMask, XkbUseCoreKbd);
    if (!c.desc) return;
    if (XkbGetNames(d, XkbKeyNamesMask, c.desc) != Success) {
        release(c);
        return;
    }
    ++c.generation;
    forgetLostBindings(*c.desc);
}

XkbAction actionAt(const XkbDescRec& desc, int code, int group, int level) {
    XkbDescPtr xkb = const_cast<XkbDescPtr>(&desc); // the macros take no const
    if (!XkbKeyHasActions(xkb, code)) return XkbAction{};
    return *XkbKeyActionEntry(xkb, code, level, group);
}

int groupOf(const XkbDescRec& desc, int code, int group) {
    XkbDescPtr xkb = const_cast<XkbDescPtr>(&desc);
    return effectiveGroup(group, XkbKeyNumGroups(xkb, code), XkbKeyGroupInfo(xkb, code));
}

const XkbKeyTypeRec& typeOf(const XkbDescRec& desc, int code, int group) {
    XkbDescPtr xkb = const_cast<XkbDescPtr>(&desc);
    return *XkbKeyKeyType(xkb, code, group);
}

// The modifiers a key sets while it is held, or 0 for any other action.
unsigned setsModifiers(const XkbDescRec& desc, int code, const XkbAction& action) {
    if (action.type != XkbSA_SetMods) return 0;
    if (action.mods.flags & XkbSA_UseModMapMods) return desc.map->modmap[code];
    return action.mods.mask;
}

bool isBetter(const Stroke& candidate, const std::optional<Stroke>& best) {
    return !best || std::popcount(candidate.mods) < std::popcount(best->mods);
}

} // namespace

XkbDescPtr keymap(Display* d) {
    noteMappingChanges(d);
    Copy& c = copy();
    if (!c.desc || c.stale) load(d);
    return c.desc;
}

unsigned keymapGeneration() { return copy().generation; }

void forgetKeymap() {
    Copy& c = copy();
    release(c);
    c.ownChanges.clear();
}

void noteOwnChange(unsigned long serial) {
    Copy& c = copy();
    c.ownChanges.push_back(serial);
    if (c.ownChanges.size() > 64) c.ownChanges.pop_front();
}

namespace {

// A notice of a keymap change, with the serial of the request that made it;
// none for other events.
std::optional<unsigned long> changeNotice(const XEvent& event) {
    if (event.type == MappingNotify) {
        if (event.xmapping.request != MappingKeyboard) return std::nullopt;
        return event.xany.serial;
    }
    if (event.type != xkbEventBase() || xkbEventBase() < 0) return std::nullopt;
    const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
    if (xkb.any.xkb_type == XkbNewKeyboardNotify) return 0; // never one of ours
    if (xkb.any.xkb_type != XkbMapNotify) return std::nullopt;
    return xkb.any.serial;
}

} // namespace

void noteMappingChanges(Display* d) {
    Copy& c = copy();
    while (XEventsQueued(d, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        const std::optional<unsigned long> serial = changeNotice(event);
        if (!serial) continue;
        bool own = false;
        for (const unsigned long mine : c.ownChanges) own = own || (*serial != 0 && mine == *serial);
        if (!own) c.stale = true;
    }
}

ModifierKeys modifierKeys(const XkbDescRec& desc, const KeyboardState& state) {
    ModifierKeys keys;
    for (int code = desc.min_key_code; code <= desc.max_key_code; ++code) {
        XkbDescPtr xkb = const_cast<XkbDescPtr>(&desc);
        if (XkbKeyNumGroups(xkb, code) == 0) continue;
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
// switches the group) is not a character's key.
std::optional<Stroke> strokeFor(const XkbDescRec& desc, KeySym keysym, const KeyboardState& state,
                                const ModifierKeys& modifiers) {
    XkbDescPtr xkb = const_cast<XkbDescPtr>(&desc);
    std::optional<Stroke> best;
    for (int code = desc.min_key_code; code <= desc.max_key_code; ++code) {
        if (XkbKeyNumGroups(xkb, code) == 0) continue;
        const int group = groupOf(desc, code, state.group);
        const XkbKeyTypeRec& type = typeOf(desc, code, group);
        for (int level = 0; level < type.num_levels; ++level) {
            if (XkbKeySymEntry(xkb, code, level, group) != keysym) continue;
            if (actionAt(desc, code, group, level).type != XkbSA_NoAction) continue;
            const std::optional<unsigned> mods =
                modifiersForLevel(type, state.held, modifiers.pressable, level);
            if (!mods) continue;
            const Stroke candidate{static_cast<KeyCode>(code), *mods};
            if (isBetter(candidate, best)) best = candidate;
            if (best->mods == 0) return best;
        }
    }
    return best;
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
    XkbDescPtr xkb = const_cast<XkbDescPtr>(&desc);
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
    XkbDescPtr xkb = const_cast<XkbDescPtr>(&desc);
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
    XkbDescPtr xkb = const_cast<XkbDescPtr>(&desc);
    if (code < desc.min_key_code || code > desc.max_key_code) return false;
    if (XkbKeyNumGroups(xkb, code) != 0 || XkbKeyNumSyms(xkb, code) != 0) return false;
    if (!namesEvdevCodes(desc)) return true;
    for (std::uint16_t keyCode = 0; keyCode < 128; ++keyCode) {
        const std::optional<std::uint16_t> evdev = linuxdesk::evdevCodeForKeyCode(keyCode);
        if (evdev && *evdev + 8 == code) return false;
    }
    return true;
}

} // namespace kestrum::x11
