// Typing any character whatever the layout. A character the keymap already
// has is typed with its keycode (and Shift for the second level). Any other
// is bound for a moment to a spare keycode, one that carries no keysyms at
// all: keycodes that carry keysyms are never touched.
//
// Clients learn of a keymap change from a MappingNotify and look the new
// mapping up when they next translate a key, so a keycode must not change
// again while a client may still be translating an earlier press of it.
// Borrowed keycodes therefore rotate through the whole pool of spares, and
// each goes back to empty only after the pause that follows its character,
// once the server has processed the key events.
#include "platform/x11/x11.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <deque>

namespace kestrum::x11 {
namespace {

struct Keymap {
    bool known = false;
    int minCode = 0;
    int maxCode = 0;
    int perCode = 0;
    std::vector<KeySym> syms; // perCode entries per keycode from minCode
};

struct Typing {
    Keymap keymap;
    std::vector<KeyCode> borrowed;  // bound by us, to be emptied again
    // Our own recent changes: the request's serial and the keycode. The
    // server reports each change once per keyboard device, all with the
    // serial of the request that made it.
    std::deque<std::pair<unsigned long, int>> ownChanges;
    int nextSpare = 0;              // where the search for a spare goes on
};

Typing& typing() {
    static Typing state;
    return state;
}

KeySym symAt(const Keymap& map, int code, int level) {
    return map.syms[static_cast<std::size_t>((code - map.minCode) * map.perCode + level)];
}

void load(Display* d) {
    Keymap& map = typing().keymap;
    XDisplayKeycodes(d, &map.minCode, &map.maxCode);
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(map.minCode),
                                       map.maxCode - map.minCode + 1, &per);
    if (!syms) return; // the connection broke; nothing to type with
    map.perCode = per;
    map.syms.assign(syms, syms + (map.maxCode - map.minCode + 1) * per);
    XFree(syms);
    map.known = true;
}

const Keymap& keymapOf(Display* d) {
    noteMappingChanges(d);
    if (!typing().keymap.known) load(d);
    return typing().keymap;
}

struct Place {
    KeyCode code = 0;
    int level = 0;
};

// The first level wins over the second, the lowest keycode within a level,
// as in the server's own lookup.
std::optional<Place> find(const Keymap& map, KeySym keysym, int levels) {
    if (!map.known) return std::nullopt;
    for (int level = 0; level < std::min(levels, map.perCode); ++level) {
        for (int code = map.minCode; code <= map.maxCode; ++code) {
            if (symAt(map, code, level) == keysym) return Place{static_cast<KeyCode>(code), level};
        }
    }
    return std::nullopt;
}

bool isSpare(const Keymap& map, int code) {
    for (int level = 0; level < map.perCode; ++level) {
        if (symAt(map, code, level) != NoSymbol) return false;
    }
    return true;
}

void bind(Display* d, KeyCode code, KeySym keysym) {
    Typing& t = typing();
    const int per = t.keymap.perCode;
    std::vector<KeySym> row(static_cast<std::size_t>(per), NoSymbol);
    // Both levels, so that a held Shift cannot change what it types.
    row[0] = keysym;
    if (per > 1) row[1] = keysym;
    t.ownChanges.emplace_back(NextRequest(d), code);
    if (t.ownChanges.size() > 256) t.ownChanges.pop_front();
    XChangeKeyboardMapping(d, code, per, row.data(), 1);
    std::copy(row.begin(), row.end(),
              t.keymap.syms.begin() + (code - t.keymap.minCode) * per);
}

// The next spare keycode after the last one used, going round the pool.
std::optional<KeyCode> nextSpare(const Keymap& map) {
    Typing& t = typing();
    const int count = map.maxCode - map.minCode + 1;
    for (int step = 0; step < count; ++step) {
        const int code = map.minCode + (t.nextSpare - map.minCode + step + count) % count;
        if (isSpare(map, code)) {
            t.nextSpare = code + 1;
            return static_cast<KeyCode>(code);
        }
    }
    return std::nullopt;
}

std::optional<KeyCode> borrow(Display* d, KeySym keysym) {
    std::optional<KeyCode> spare = nextSpare(typing().keymap);
    if (!spare) {
        // Every spare is in use by this very character: start the round again.
        returnBorrowedKeycodes(d);
        spare = nextSpare(typing().keymap);
    }
    if (!spare) return std::nullopt; // a keymap without spares cannot type it
    bind(d, *spare, keysym);
    typing().borrowed.push_back(*spare);
    return spare;
}

void returnAtExit() {
    if (Display* d = display()) returnBorrowedKeycodes(d);
}

} // namespace

void typeKeysym(Display* d, KeySym keysym) {
    static const bool registered = std::atexit(returnAtExit) == 0;
    (void)registered;
    const Keymap& map = keymapOf(d);
    if (!map.known) return;
    std::optional<Place> place = find(map, keysym, 2);
    std::optional<Place> shift = find(map, XK_Shift_L, 1);
    if (place && place->level == 1 && !shift) place.reset();
    if (!place) {
        const std::optional<KeyCode> code = borrow(d, keysym);
        if (!code) return;
        place = Place{*code, 0};
    }
    if (place->level == 1) XTestFakeKeyEvent(d, shift->code, True, CurrentTime);
    XTestFakeKeyEvent(d, place->code, True, CurrentTime);
    XTestFakeKeyEvent(d, place->code, False, CurrentTime);
    if (place->level == 1) XTestFakeKeyEvent(d, shift->code, False, CurrentTime);
}

void pressKeysym(Display* d, KeySym keysym, bool down) {
    const Keymap& map = keymapOf(d);
    const std::optional<Place> place = find(map, keysym, map.perCode);
    if (place) XTestFakeKeyEvent(d, place->code, down ? True : False, CurrentTime);
}

void returnBorrowedKeycodes(Display* d) {
    Typing& t = typing();
    if (t.borrowed.empty()) return;
    for (const KeyCode code : t.borrowed) bind(d, code, NoSymbol);
    t.borrowed.clear();
    XSync(d, False);
}

bool hasBorrowedKeycodes() { return !typing().borrowed.empty(); }

void forgetKeymap() {
    Typing& t = typing();
    t.keymap = Keymap{};
    // A new connection means a new server, or the same one that kept our
    // bindings; either way nothing is known to be ours any more.
    t.borrowed.clear();
    t.ownChanges.clear();
}

namespace {

// The keycodes whose keysyms a notice reports changed; none for notices of
// other changes. Xlib's own copies of the keymap are left alone: nothing
// here looks keys up through Xlib, and refreshing them costs round trips.
std::optional<std::pair<int, int>> changedKeysyms(XEvent& event) {
    if (event.type == MappingNotify) {
        if (event.xmapping.request != MappingKeyboard) return std::nullopt;
        return std::pair{event.xmapping.first_keycode, event.xmapping.count};
    }
    if (event.type != xkbEventBase() || xkbEventBase() < 0) return std::nullopt;
    auto& xkb = reinterpret_cast<XkbEvent&>(event);
    if (xkb.any.xkb_type != XkbMapNotify) return std::nullopt;
    if (!(xkb.map.changed & XkbKeySymsMask)) return std::nullopt;
    return std::pair{int(xkb.map.first_key_sym), xkb.map.num_key_syms};
}

} // namespace

// A notice of a change we made ourselves is already in our copy; any other
// means another client changed the keymap, and it is read again.
void noteMappingChanges(Display* d) {
    Typing& t = typing();
    while (XEventsQueued(d, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        const auto changed = changedKeysyms(event);
        if (!changed) continue;
        const std::pair<unsigned long, int> change{event.xany.serial, changed->first};
        const bool own = changed->second == 1 &&
                         std::find(t.ownChanges.begin(), t.ownChanges.end(), change) !=
                             t.ownChanges.end();
        if (!own) t.keymap.known = false;
    }
}

} // namespace kestrum::x11
