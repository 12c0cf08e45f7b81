// Typing a text and pressing keys through the virtual keyboard. A character
// is typed with the key of the layout that types it, in its group, or from
// a borrowed place. The compositor does not derive the modifier state from
// key presses: the state travels in the keyboard's own modifiers request,
// and it is the agent's keyboard's alone, whatever another keyboard holds.
#include "platform/linux/characters.h"
#include "platform/linux/keycodes.h"
#include "platform/wayland/wayland.h"

#include <virtual-keyboard-unstable-v1-client.h>
#include <wayland-client.h>

#include <bitset>

namespace kestrum::wayland {
namespace {

using platform::alphaShiftFlag;
using platform::commandFlag;
using platform::controlFlag;
using platform::optionFlag;
using platform::shiftFlag;

constexpr xkb_keycode_t evdevOffset = 8;

struct Typing {
    // What the compositor was told last.
    xkb_mod_mask_t depressed = 0, locked = 0;
    xkb_layout_index_t group = 0;
    xkb_mod_mask_t held = 0; // the modifiers of modifier keys that are down
    std::bitset<256> keysDown;
    // The text being typed, as the keys type it, and how far it has come.
    std::u32string text;
    std::size_t at = 0;
};

Typing& typing() {
    static Typing state = [] {
        Typing t;
        t.text.reserve(1024);
        return t;
    }();
    return state;
}

void sendModifiers(xkb_mod_mask_t depressed, xkb_mod_mask_t locked, xkb_layout_index_t group) {
    Typing& t = typing();
    if (depressed == t.depressed && locked == t.locked && group == t.group) return;
    t.depressed = depressed;
    t.locked = locked;
    t.group = group;
    zwp_virtual_keyboard_v1_modifiers(keyboard(), depressed, 0, locked, group);
}

void sendKey(xkb_keycode_t code, bool down) {
    Typing& t = typing();
    const std::uint32_t evdev = code - evdevOffset;
    zwp_virtual_keyboard_v1_key(keyboard(), timestamp(), evdev,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED
                                     : WL_KEYBOARD_KEY_STATE_RELEASED);
    if (evdev < t.keysDown.size()) t.keysDown[evdev] = down;
}

// A typed character: its level's modifiers and group for the press, then
// the state of the modifier keys held, as before.
void strike(xkb_keycode_t code, xkb_mod_mask_t modifiers, xkb_layout_index_t group) {
    Typing& t = typing();
    sendModifiers(t.held | modifiers, 0, group);
    sendKey(code, true);
    sendKey(code, false);
    sendModifiers(t.held, 0, 0);
}

// What follows the character in the text; it is found from where the text
// has come to (line breaks and tabs come as keys of their own).
std::u32string_view restAfter(char32_t character) {
    Typing& t = typing();
    const std::size_t found = t.text.find(character, t.at);
    if (found == std::u32string::npos) return {};
    t.at = found + 1;
    return std::u32string_view(t.text).substr(t.at);
}

bool typeCharacter(char32_t point) {
    const char32_t character = linuxdesk::asTyped(point);
    const std::u32string_view rest = restAfter(character);
    if (const auto found = characters().find(character); found != characters().end()) {
        strike(found->second.code, found->second.modifiers, found->second.group);
        return true;
    }
    const std::optional<BorrowedKey> borrowed = borrowedKey(character, rest);
    if (!borrowed) return false;
    noteBorrowedPress(borrowed->place);
    strike(borrowed->code, borrowed->modifiers, 0);
    return true;
}

// --- keys and modifiers ---

xkb_mod_mask_t modifierOfKey(std::uint16_t evdev) {
    const linuxdesk::ModifierMasks& m = masks();
    switch (linuxdesk::modifierOfKey(evdev)) {
    case linuxdesk::Modifier::shift: return m.shift;
    case linuxdesk::Modifier::control: return m.control;
    case linuxdesk::Modifier::alt: return m.alt;
    case linuxdesk::Modifier::super: return m.super;
    case linuxdesk::Modifier::none: break;
    }
    return 0;
}

xkb_mod_mask_t modifiersOfFlags(std::uint64_t flags) {
    const linuxdesk::ModifierMasks& m = masks();
    xkb_mod_mask_t mask = 0;
    if (flags & shiftFlag) mask |= m.shift;
    if (flags & controlFlag) mask |= m.control;
    if (flags & optionFlag) mask |= m.alt;
    if (flags & commandFlag) mask |= m.super;
    return mask;
}

// Caps Lock from the flags, and Num Lock for a keypad digit, which without
// it would move the cursor instead.
xkb_mod_mask_t locksFor(std::uint16_t evdev, std::uint64_t flags) {
    const linuxdesk::ModifierMasks& m = masks();
    return (flags & alphaShiftFlag ? m.lock : 0) |
           (linuxdesk::isKeypadNumber(evdev) ? m.numLock : 0);
}

} // namespace

void prepareCharacters(const char16_t* units, std::size_t count) {
    Typing& t = typing();
    if (keyboard() == nullptr) return;
    followSeatLayout();
    linuxdesk::decodeUnits(units, count, t.text);
    for (char32_t& c : t.text) c = linuxdesk::asTyped(c);
    t.at = 0;
    prepareBorrowing(t.text);
}

bool typeCharacters(const char16_t* units, std::size_t count) {
    if (keyboard() == nullptr) return false;
    for (std::size_t at = 0; at < count;) {
        if (!typeCharacter(linuxdesk::nextCodePoint(units, count, at))) return false;
    }
    return true;
}

// A modifier key changes the state after its own press or release, as a
// physical one does; any other key goes down under the state its flags
// ask for, and the state goes back after its release.
void pressKey(std::uint16_t evdev, bool down, std::uint64_t flags) {
    Typing& t = typing();
    if (keyboard() == nullptr) return;
    if (down) followSeatLayout();
    const xkb_keycode_t code = evdev + evdevOffset;
    if (const xkb_mod_mask_t modifier = modifierOfKey(evdev)) {
        sendKey(code, down);
        t.held = down ? t.held | modifier : t.held & ~modifier;
        sendModifiers(t.held, 0, 0);
    } else if (down) {
        sendModifiers(t.held | modifiersOfFlags(flags), locksFor(evdev, flags), 0);
        sendKey(code, true);
    } else {
        sendKey(code, false);
        sendModifiers(t.held, 0, 0);
    }
}

bool putKeyboardBack(bool wait) {
    Typing& t = typing();
    endBorrowing();
    t.text.clear();
    t.at = 0;
    if (keyboard() == nullptr) return giveBackPlaces(wait);
    for (std::size_t evdev = 0; evdev < t.keysDown.size(); ++evdev) {
        if (t.keysDown[evdev]) sendKey(static_cast<xkb_keycode_t>(evdev) + evdevOffset, false);
    }
    t.held = 0;
    sendModifiers(0, 0, 0);
    return giveBackPlaces(wait);
}

void forgetTyping() {
    Typing& t = typing();
    t.depressed = t.locked = t.held = 0;
    t.group = 0;
    t.keysDown.reset();
}

} // namespace kestrum::wayland
