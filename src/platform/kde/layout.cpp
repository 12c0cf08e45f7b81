// What the backend types with, read from the seat's keymap: where each
// character of the layout is, the modifier keys that reach its level, and
// the keys that lock Caps Lock and Num Lock, and the characters those locks
// change. The keys are found by trying
// each key of the keymap on a state of its own, so that a layout that moves
// them (AltGr on the right Alt, Caps Lock made a Control) is read as it is.
#include "platform/kde/kde.h"

#include <algorithm>
#include <bit>
#include <memory>

namespace kestrum::kde {
namespace {

// What each key does to the modifiers when pressed alone: the keys that
// hold a modifier while down, and those that lock Caps Lock or Num Lock.
// The lowest keycode wins: the left of two keys.
void findModifierKeys(xkb_keymap* keymap, Layout& layout) {
    layout.modifierKeys.fill(0);
    layout.capsLockKey = layout.numLockKey = 0;
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= last; ++code) {
        std::unique_ptr<xkb_state, void (*)(xkb_state*)> trial(xkb_state_new(keymap),
                                                                xkb_state_unref);
        if (!trial) return;
        xkb_state_update_key(trial.get(), code, XKB_KEY_DOWN);
        const xkb_mod_mask_t held = xkb_state_serialize_mods(trial.get(), XKB_STATE_MODS_DEPRESSED);
        if (std::popcount(held) == 1) {
            xkb_keycode_t& key = layout.modifierKeys[std::countr_zero(held)];
            if (key == 0) key = code;
        }
        xkb_state_update_key(trial.get(), code, XKB_KEY_UP);
        const xkb_mod_mask_t locked = xkb_state_serialize_mods(trial.get(), XKB_STATE_MODS_LOCKED);
        if (locked == 0) continue;
        if (locked == layout.masks.lock && layout.capsLockKey == 0) layout.capsLockKey = code;
        if (locked == layout.masks.numLock && layout.numLockKey == 0) layout.numLockKey = code;
    }
}

// The modifiers that no key holds, and those that clients take for
// shortcuts or that would stay locked, are never used to reach a level.
xkb_mod_mask_t unreachable(const Layout& layout) {
    const linuxdesk::ModifierMasks& m = layout.masks;
    xkb_mod_mask_t mask = m.control | m.alt | m.super | m.lock | m.numLock;
    for (std::size_t i = 0; i < layout.modifierKeys.size(); ++i) {
        if (layout.modifierKeys[i] == 0) mask |= xkb_mod_mask_t{1} << i;
    }
    return mask;
}

// What a character's key types at its level with these modifiers locked,
// as the receiving client's xkbcommon reads it (Caps Lock's capitals too).
char32_t typedWithLocked(xkb_state* state, const linuxdesk::KeyPlace& place, xkb_mod_mask_t locked) {
    xkb_state_update_mask(state, place.modifiers, 0, locked, 0, 0, place.group);
    return xkb_state_key_get_utf32(state, place.code);
}

void findLockChanges(xkb_keymap* keymap, Layout& layout) {
    layout.changedByCapsLock.clear();
    layout.changedByNumLock.clear();
    std::unique_ptr<xkb_state, void (*)(xkb_state*)> state(xkb_state_new(keymap), xkb_state_unref);
    if (!state) return;
    const linuxdesk::ModifierMasks& m = layout.masks;
    for (const auto& [point, place] : layout.places) {
        const char32_t plain = typedWithLocked(state.get(), place, 0);
        if (m.lock != 0 && typedWithLocked(state.get(), place, m.lock) != plain) {
            layout.changedByCapsLock.insert(point);
        }
        if (m.numLock != 0 && typedWithLocked(state.get(), place, m.numLock) != plain) {
            layout.changedByNumLock.insert(point);
        }
    }
}

} // namespace

void readLayout(xkb_keymap* keymap, Layout& layout) {
    layout.masks = linuxdesk::modifierMasks(keymap);
    findModifierKeys(keymap, layout);
    linuxdesk::placeCharacters(keymap, unreachable(layout), layout.places);
    findLockChanges(keymap, layout);
}

KeyStroke strokeOf(const Layout& layout, char32_t point) {
    KeyStroke stroke;
    const auto found = layout.places.find(point);
    // Fake input cannot choose the group KWin is in: another group's
    // characters are pasted.
    if (found == layout.places.end() || found->second.group != 0) return stroke;
    const linuxdesk::KeyPlace& place = found->second;
    for (std::size_t i = 0; i < layout.modifierKeys.size(); ++i) {
        if ((place.modifiers & (xkb_mod_mask_t{1} << i)) && stroke.count + 1 < stroke.keys.size()) {
            stroke.keys[stroke.count++] = layout.modifierKeys[i];
        }
    }
    stroke.keys[stroke.count++] = place.code;
    return stroke;
}

} // namespace kestrum::kde
