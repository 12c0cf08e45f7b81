// Keys through the device layer, on the keymap it names (the seat's, or the
// emulated-input keyboard's own). KWin translates every key it is sent
// through the keymap of the seat and derives the modifier state from the
// modifier keys held, as it does for a physical keyboard; so a key code presses the key at its place, and a character of
// the layout is typed by its key with the modifier keys that reach its
// level (Shift, AltGr) pressed around it (layout.cpp).
#include "platform/kde/devices.h"
#include "platform/kde/kde.h"
#include "platform/linux/keycodes.h"

#include <bitset>
#include <memory>

namespace kestrum::kde {
namespace {

constexpr xkb_keycode_t evdevOffset = 8;

struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

struct State {
    xkb_context* context = nullptr;
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap;
    std::uint64_t serial = ~std::uint64_t{0}; // of the devices' keymap it was made from
    Layout layout;
    std::bitset<256> keysDown; // by evdev code
    bool numLockForced = false;  // for a keypad digit that is down
    bool capsLockLifted = false; // for a text being typed
};

State& state() {
    static State keyboard;
    return keyboard;
}

void quiet(xkb_context*, xkb_log_level, const char*, va_list) {}

// The context logs to standard error from the moment it is made, so its
// folders of layouts are looked for only once its log is quiet.
xkb_context* context() {
    State& s = state();
    if (s.context == nullptr) {
        s.context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
        if (s.context != nullptr) {
            xkb_context_set_log_fn(s.context, quiet);
            xkb_context_include_path_append_default(s.context);
        }
    }
    return s.context;
}

// The devices' keymap, or, before KWin sent one, xkbcommon's default from the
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

// Brings the layout up to the devices' latest keymap.
bool layoutReady() {
    State& s = state();
    const Devices& d = devices();
    if (s.keymap && s.serial == d.keymapSerial()) return true;
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(compile(d.keymap()));
    if (!keymap) return false;
    s.keymap = std::move(keymap);
    s.serial = d.keymapSerial();
    readLayout(s.keymap.get(), s.layout);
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
bool strike(const KeyStroke& stroke) {
    bool sent = true;
    for (std::size_t i = 0; i < stroke.count; ++i) sent = sendKey(stroke.keys[i], true) && sent;
    for (std::size_t i = stroke.count; i-- > 0;) sent = sendKey(stroke.keys[i], false) && sent;
    return sent;
}

// Caps Lock is lifted for a text once KWin tells that it is locked
// (beginText); Num Lock is never touched for one, so must be known off.
bool locksLeaveAlone(char32_t point) {
    const State& s = state();
    if (s.layout.changedByCapsLock.contains(point) && !s.capsLockLifted &&
        lockState(Lock::capsLock) != LockState::unlocked) {
        return false;
    }
    return !s.layout.changedByNumLock.contains(point) ||
           lockState(Lock::numLock) == LockState::unlocked;
}

} // namespace

bool onLayout(char32_t point) {
    return layoutReady() && strokeOf(state().layout, point).count > 0 && locksLeaveAlone(point);
}

bool typeOnLayout(std::u16string_view units) {
    bool all = true;
    linuxdesk::forEachCodePoint(units.data(), units.size(),
                                [&all](char32_t point) { all = all && onLayout(point); });
    if (!all) return false;
    bool sent = true;
    linuxdesk::forEachCodePoint(units.data(), units.size(),
                                [&sent](char32_t point) {
                                    sent = strike(strokeOf(state().layout, point)) && sent;
                                });
    return sent;
}

// A keypad digit types its digit whatever the Num Lock, as a Mac keypad
// does: where KWin tells that Num Lock is off, it goes on for the key's press
// and off after its release.
bool pressKey(std::uint16_t evdev, bool down) {
    State& s = state();
    if (!layoutReady()) return false;
    settlePaste(); // a line break after a pasted character comes after it
    const bool keypad = linuxdesk::isKeypadNumber(evdev);
    bool sent = true;
    if (keypad && down && !s.numLockForced && lockState(Lock::numLock) == LockState::unlocked) {
        s.numLockForced = toggle(s.layout.numLockKey);
        sent = s.numLockForced;
    }
    sent = sendKey(evdev + evdevOffset, down) && sent;
    if (keypad && !down && s.numLockForced) {
        s.numLockForced = false;
        sent = toggle(s.layout.numLockKey) && sent;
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
    if (lockState(Lock::capsLock) == LockState::locked) s.capsLockLifted = toggle(s.layout.capsLockKey);
}

bool endText() {
    State& s = state();
    if (!s.capsLockLifted) return false;
    s.capsLockLifted = false;
    toggle(s.layout.capsLockKey);
    return true;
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
    if (s.numLockForced) toggle(s.layout.numLockKey);
    s.numLockForced = false;
    endText();
}

} // namespace kestrum::kde
