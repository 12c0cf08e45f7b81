// Keys through the device layer, on the seat's own keymap. KWin translates
// every key it is sent through the keymap of the seat and derives the
// modifier state from the modifier keys held, as it does for a physical
// keyboard; so a key code presses the key at its place, and a character of
// the layout is typed by its key with the modifier keys that reach its
// level (Shift, AltGr) pressed around it. Those modifier keys, and the keys
// that lock Caps Lock and Num Lock, are found by trying each key of the
// keymap on a state of its own.
#include "platform/kde/devices.h"
#include "platform/kde/kde.h"
#include "platform/linux/keycodes.h"
#include "platform/linux/layout_places.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <memory>

namespace kestrum::kde {
namespace {

constexpr xkb_keycode_t evdevOffset = 8;
constexpr std::size_t modifierCount = 32;

struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

struct State {
    xkb_context* context = nullptr;
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap;
    std::uint64_t serial = ~std::uint64_t{0}; // of the seat's keymap it was made from
    linuxdesk::ModifierMasks masks;
    linuxdesk::LayoutPlaces places;
    // Per modifier index, the key whose press holds that modifier; 0 for none.
    std::array<xkb_keycode_t, modifierCount> modifierKeys{};
    xkb_keycode_t capsLockKey = 0, numLockKey = 0;
    std::bitset<256> keysDown; // by evdev code
    bool numLockForced = false;  // for a keypad digit that is down
    bool capsLockLifted = false; // for a text being typed
};

State& state() {
    static State keyboard;
    return keyboard;
}

void quiet(xkb_context*, xkb_log_level, const char*, va_list) {}

xkb_context* context() {
    State& s = state();
    if (s.context == nullptr) {
        s.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (s.context != nullptr) xkb_context_set_log_fn(s.context, quiet);
    }
    return s.context;
}

// The seat's keymap, or, before KWin sent one, xkbcommon's default from the
// environment (XKB_DEFAULT_LAYOUT...).
xkb_keymap* compile(const std::string& text) {
    xkb_context* ctx = context();
    if (ctx == nullptr) return nullptr;
    if (!text.empty()) {
        if (xkb_keymap* keymap = xkb_keymap_new_from_string(ctx, text.c_str(),
                                                             XKB_KEYMAP_FORMAT_TEXT_V1,
                                                             XKB_KEYMAP_COMPILE_NO_FLAGS)) {
            return keymap;
        }
    }
    return xkb_keymap_new_from_names(ctx, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

// What each key does to the modifiers when pressed alone: the keys that
// hold a modifier while down, and those that lock Caps Lock or Num Lock.
void findModifierKeys(xkb_keymap* keymap) {
    State& s = state();
    s.modifierKeys.fill(0);
    s.capsLockKey = s.numLockKey = 0;
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= last; ++code) {
        std::unique_ptr<xkb_state, void (*)(xkb_state*)> trial(xkb_state_new(keymap),
                                                                xkb_state_unref);
        if (!trial) return;
        xkb_state_update_key(trial.get(), code, XKB_KEY_DOWN);
        const xkb_mod_mask_t held = xkb_state_serialize_mods(trial.get(), XKB_STATE_MODS_DEPRESSED);
        if (std::popcount(held) == 1) {
            xkb_keycode_t& key = s.modifierKeys[std::countr_zero(held)];
            if (key == 0) key = code;
        }
        xkb_state_update_key(trial.get(), code, XKB_KEY_UP);
        const xkb_mod_mask_t locked = xkb_state_serialize_mods(trial.get(), XKB_STATE_MODS_LOCKED);
        if (locked != 0 && locked == s.masks.lock && s.capsLockKey == 0) s.capsLockKey = code;
        if (locked != 0 && locked == s.masks.numLock && s.numLockKey == 0) s.numLockKey = code;
    }
}

// The modifiers that no key holds, and those that clients take for
// shortcuts or that would stay locked, are never used to reach a level.
xkb_mod_mask_t unreachable() {
    const State& s = state();
    xkb_mod_mask_t mask = s.masks.control | s.masks.alt | s.masks.super | s.masks.lock |
                          s.masks.numLock;
    for (std::size_t i = 0; i < modifierCount; ++i) {
        if (s.modifierKeys[i] == 0) mask |= xkb_mod_mask_t{1} << i;
    }
    return mask;
}

// Brings the layout up to the seat's latest keymap.
bool layoutReady() {
    State& s = state();
    if (s.keymap && s.serial == keymapSerial()) return true;
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(compile(seatKeymap()));
    if (!keymap) return false;
    s.keymap = std::move(keymap);
    s.serial = keymapSerial();
    s.masks = linuxdesk::modifierMasks(s.keymap.get());
    findModifierKeys(s.keymap.get());
    linuxdesk::placeCharacters(s.keymap.get(), unreachable(), s.places);
    return true;
}

bool sendKey(xkb_keycode_t code, bool down) {
    const std::uint32_t evdev = code - evdevOffset;
    const bool sent = devices().key(evdev, down);
    if (sent && evdev < state().keysDown.size()) state().keysDown[evdev] = down;
    return sent;
}

// A lock's key pressed and released: the lock changes over.
bool toggle(xkb_keycode_t code) { return code != 0 && sendKey(code, true) && sendKey(code, false); }

// A character's key with the modifier keys of its level around it.
bool strike(const linuxdesk::KeyPlace& place) {
    const State& s = state();
    bool sent = true;
    for (std::size_t i = 0; i < modifierCount; ++i) {
        if (place.modifiers & (xkb_mod_mask_t{1} << i)) sent = sendKey(s.modifierKeys[i], true) && sent;
    }
    sent = sendKey(place.code, true) && sent;
    sent = sendKey(place.code, false) && sent;
    for (std::size_t i = modifierCount; i-- > 0;) {
        if (place.modifiers & (xkb_mod_mask_t{1} << i)) sent = sendKey(s.modifierKeys[i], false) && sent;
    }
    return sent;
}

const linuxdesk::KeyPlace* placeOf(char32_t point) {
    const auto found = state().places.find(xkb_utf32_to_keysym(point));
    return found == state().places.end() ? nullptr : &found->second;
}

} // namespace

bool onLayout(char32_t point) { return layoutReady() && placeOf(point) != nullptr; }

bool typeOnLayout(std::u16string_view units) {
    bool all = true;
    linuxdesk::forEachCodePoint(units.data(), units.size(),
                                [&all](char32_t point) { all = all && onLayout(point); });
    if (!all) return false;
    bool sent = true;
    linuxdesk::forEachCodePoint(units.data(), units.size(),
                                [&sent](char32_t point) { sent = strike(*placeOf(point)) && sent; });
    return sent;
}

// A keypad digit types its digit whatever the Num Lock, as a Mac keypad
// does: where KWin tells that Num Lock is off, it goes on for the key's press
// and off after its release.
bool pressKey(std::uint16_t evdev, bool down) {
    State& s = state();
    if (!layoutReady()) return false;
    const bool keypad = linuxdesk::isKeypadNumber(evdev);
    bool sent = true;
    if (keypad && down && !s.numLockForced && lockState(Lock::numLock) == LockState::unlocked) {
        s.numLockForced = toggle(s.numLockKey);
        sent = s.numLockForced;
    }
    sent = sendKey(evdev + evdevOffset, down) && sent;
    if (keypad && !down && s.numLockForced) {
        s.numLockForced = false;
        sent = toggle(s.numLockKey) && sent;
    }
    return sent;
}

bool pressChord(const std::uint16_t* keys, std::size_t count) {
    bool sent = true;
    for (std::size_t i = 0; i < count; ++i) sent = sendKey(keys[i] + evdevOffset, true) && sent;
    for (std::size_t i = count; i-- > 0;) sent = sendKey(keys[i] + evdevOffset, false) && sent;
    return sent;
}

// A locked Caps Lock would turn the case of every letter typed.
void beginText() {
    State& s = state();
    if (s.capsLockLifted || !layoutReady()) return;
    if (lockState(Lock::capsLock) == LockState::locked) s.capsLockLifted = toggle(s.capsLockKey);
}

void endText() {
    State& s = state();
    if (!s.capsLockLifted) return;
    s.capsLockLifted = false;
    toggle(s.capsLockKey);
}

void forgetKeyboard() {
    State& s = state();
    s.keysDown.reset();
    s.numLockForced = s.capsLockLifted = false;
}

void putKeyboardBack() {
    State& s = state();
    for (std::size_t evdev = 0; evdev < s.keysDown.size(); ++evdev) {
        if (s.keysDown[evdev]) sendKey(static_cast<xkb_keycode_t>(evdev) + evdevOffset, false);
    }
    if (s.numLockForced) toggle(s.numLockKey);
    s.numLockForced = false;
    endText();
}

} // namespace kestrum::kde
