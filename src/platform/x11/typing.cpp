// Typing a text and pressing keys the way the keyboard would.
//
// A character is typed with the key and modifiers that produce it in the
// current group and lock state, found by the character its keysym stands
// for (under its Unicode name or an older one), or with a borrowed place. A locked Caps
// Lock or Shift Lock would turn its case (GTK turns even a borrowed
// keycode's), so it is unlocked while the text is typed and locked again
// before the reply. A key press is the key at that place of the keyboard,
// and the layout decides what it types; only the keypad types its digits
// whatever the Num Lock, as a Mac keypad does.
#include "platform/diagnostics.h"
#include "platform/linux/characters.h"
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
    std::vector<LayoutEntry> layout; // the characters the layout types now
    unsigned layoutOf = 0;           // the keymap generation both were read from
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

// The modifier keys and the layout's characters, read again whenever
// another client changed the keymap.
void readLayout(const XkbDescRec& map) {
    Session& s = session();
    if (s.layoutOf == keymapGeneration()) return;
    s.modifiers = modifierKeys(map, s.state);
    layoutCharacters(map, s.state, s.modifiers, lentKeycodes(), s.layout);
    s.layoutOf = keymapGeneration();
}

void startTyping(Display* d) {
    Session& s = session();
    XkbStateRec state{};
    if (s.typing || !readState(d, state)) return;
    s.unlocked = state.locked_mods & (LockMask | ShiftMask);
    if (s.unlocked) lockModifiers(d, s.unlocked, false);
    s.state.group = state.group;
    s.state.held = state.mods & ~s.unlocked;
    s.layoutOf = keymapGeneration() - 1;
    s.typing = true;
}

void fakeKey(Display* d, KeyCode code, bool down) {
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
}

// A place in another group is reached by latching that group for the one
// key; the latch is undone after it, whether or not the server already has.
void strike(Display* d, const Stroke& stroke, const ModifierKeys& modifiers, int group) {
    const bool latched = stroke.group >= 0 && stroke.group != group;
    if (latched) XkbLatchGroup(d, XkbUseCoreKbd, static_cast<unsigned>(stroke.group - group));
    for (int bit = 0; bit < 8; ++bit) {
        if (stroke.mods & (1u << bit)) fakeKey(d, modifiers.code[bit], true);
    }
    fakeKey(d, stroke.code, true);
    fakeKey(d, stroke.code, false);
    for (int bit = 7; bit >= 0; --bit) {
        if (stroke.mods & (1u << bit)) fakeKey(d, modifiers.code[bit], false);
    }
    if (latched) XkbLatchGroup(d, XkbUseCoreKbd, 0);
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

// The text as the keys will type it: a line feed is Return's carriage return.
void beginText(Display* d, std::u32string_view text) {
    Session& s = session();
    startTyping(d);
    s.text.assign(text);
    for (char32_t& c : s.text) c = linuxdesk::asTyped(c);
    s.at = 0;
    const XkbDescPtr map = keymap(d);
    if (!map) return;
    readLayout(*map);
    prepareBorrowing(d, s.text, s.state, s.modifiers, s.layout);
}

bool typeCodePoint(Display* d, char32_t point) {
    Session& s = session();
    startTyping(d);
    const char32_t character = linuxdesk::asTyped(point);
    const std::u32string_view rest = restAfter(character);
    const XkbDescPtr map = keymap(d);
    if (!map) return false;
    readLayout(*map);
    if (const std::optional<Stroke> stroke = strokeFor(s.layout, character)) {
        strike(d, *stroke, s.modifiers, s.state.group);
        return true;
    }
    const std::optional<Stroke> stroke =
        borrowedStroke(d, character, rest, s.state, s.modifiers, s.layout);
    if (!stroke) {
        platform::explain("no key types a character of the text and no keycode could be "
                          "borrowed for it");
        return false;
    }
    beforeBorrowedPress(*stroke);
    strike(d, *stroke, s.modifiers, s.state.group);
    afterBorrowedPress(d);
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
    if (s.typing) endBorrowing();
    s.typing = false;
    s.unlocked = 0;
    s.numLockForced = 0;
    s.text.clear();
    s.at = 0;
}

void putKeyboardBack() {
    restoreLocks();
    giveBackBorrowed(true);
}

} // namespace kestrum::x11
