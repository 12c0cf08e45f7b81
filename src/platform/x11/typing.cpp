// Typing a text and pressing keys the way the keyboard would.
//
// A character is typed with the key and modifiers that produce it in the
// current group and lock state, or with a borrowed keycode. A locked Caps
// Lock or Shift Lock would turn its case (GTK turns even a borrowed
// keycode's), so it is unlocked while the text is typed and locked again
// before the reply. A key press is the key at that place of the keyboard,
// and the layout decides what it types; only the keypad types its digits
// whatever the Num Lock, as a Mac keypad does.
#include "platform/linux/keycodes.h"
#include "platform/x11/x11.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kestrum::x11 {
namespace {

struct Session {
    bool typing = false;   // a text is under way; its state has been read
    KeyboardState state;
    ModifierKeys modifiers;
    unsigned modifiersOf = 0; // the keymap generation they were read from
    unsigned unlocked = 0;    // lock modifiers to lock again
    unsigned numLockForced = 0;
    std::u32string text; // the text being typed, and how far it has come
    std::size_t at = 0;
};

Session& session() {
    static Session state;
    return state;
}

bool readState(Display* d, XkbStateRec& state) {
    return XkbGetState(d, XkbUseCoreKbd, &state) == Success;
}

void lockModifiers(Display* d, unsigned mask, bool locked) {
    XkbLockModifiers(d, XkbUseCoreKbd, mask, locked ? mask : 0);
}

const ModifierKeys& modifiersNow(const XkbDescRec& map) {
    Session& s = session();
    if (s.modifiersOf != keymapGeneration()) {
        s.modifiers = modifierKeys(map, s.state);
        s.modifiersOf = keymapGeneration();
    }
    return s.modifiers;
}

void startTyping(Display* d) {
    Session& s = session();
    XkbStateRec state{};
    if (s.typing || !readState(d, state)) return;
    s.unlocked = state.locked_mods & (LockMask | ShiftMask);
    if (s.unlocked) lockModifiers(d, s.unlocked, false);
    s.state.group = state.group;
    s.state.held = state.mods & ~s.unlocked;
    s.modifiersOf = keymapGeneration() - 1;
    s.typing = true;
}

void fakeKey(Display* d, KeyCode code, bool down) {
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
}

void strike(Display* d, const Stroke& stroke, const ModifierKeys& modifiers) {
    for (int bit = 0; bit < 8; ++bit) {
        if (stroke.mods & (1u << bit)) fakeKey(d, modifiers.code[bit], true);
    }
    fakeKey(d, stroke.code, true);
    fakeKey(d, stroke.code, false);
    for (int bit = 7; bit >= 0; --bit) {
        if (stroke.mods & (1u << bit)) fakeKey(d, modifiers.code[bit], false);
    }
}

// What follows the point in the text; the point is found from where the
// text has come to (line breaks and tabs come as keys of their own).
std::u32string_view restAfter(char32_t point) {
    Session& s = session();
    const std::size_t found = s.text.find(point, s.at);
    if (found == std::u32string::npos) return {};
    s.at = found + 1;
    return std::u32string_view(s.text).substr(s.at);
}

} // namespace

void beginText(Display* d, std::u32string_view text) {
    Session& s = session();
    startTyping(d);
    s.text.assign(text);
    s.at = 0;
    const XkbDescPtr map = keymap(d);
    if (map) prepareBorrowing(d, text, s.state, modifiersNow(*map));
}

bool typeCodePoint(Display* d, char32_t point) {
    Session& s = session();
    startTyping(d);
    const std::u32string_view rest = restAfter(point);
    const KeySym keysym = keysymForCodePoint(point);
    XkbDescPtr map = keymap(d);
    if (!map) return false;
    std::optional<Stroke> stroke = strokeFor(*map, keysym, s.state, modifiersNow(*map));
    if (!stroke) {
        if (!borrowFor(d, keysym, rest, s.state, modifiersNow(*map))) return false;
        map = keymap(d);
        if (!map) return false;
        stroke = strokeFor(*map, keysym, s.state, modifiersNow(*map));
        if (!stroke) return false;
    }
    beforePress(*stroke);
    strike(d, *stroke, modifiersNow(*map));
    return true;
}

bool pressKey(Display* d, std::uint16_t keyCode, bool down) {
    const XkbDescPtr map = keymap(d);
    if (!map) return false;
    // A code without a key of its own (Function, unused codes) has nothing
    // to press, as on a Mac keyboard that lacks it.
    const std::optional<KeyCode> code = physicalKeycode(*map, keyCode);
    if (!code) return true;
    const std::optional<std::uint16_t> evdev = linuxdesk::evdevCodeForKeyCode(keyCode);
    const bool keypad = evdev && linuxdesk::isKeypadNumber(*evdev);
    Session& s = session();
    XkbStateRec state{};
    if (keypad && down && !s.numLockForced && readState(d, state)) {
        const unsigned numLock = modifiersOfKeysym(*map, XK_Num_Lock);
        s.numLockForced = numLock & ~state.locked_mods;
        if (s.numLockForced) lockModifiers(d, s.numLockForced, true);
    }
    fakeKey(d, *code, down);
    if (keypad && !down && s.numLockForced) {
        lockModifiers(d, s.numLockForced, false);
        s.numLockForced = 0;
    }
    return true;
}

void restoreLocks() {
    Session& s = session();
    if (!s.typing && !s.numLockForced) return;
    if (Display* d = display()) {
        if (s.unlocked) lockModifiers(d, s.unlocked, true);
        if (s.numLockForced) lockModifiers(d, s.numLockForced, false);
        XSync(d, False);
    }
    s.typing = false;
    s.unlocked = 0;
    s.numLockForced = 0;
    s.text.clear();
    s.at = 0;
}

void putKeyboardBack() {
    restoreLocks();
    giveBackBorrowed();
}

} // namespace kestrum::x11
