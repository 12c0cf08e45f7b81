// Typing any character whatever the layout. A character the keymap already
// has is typed with its keycode (and Shift for the second level). Any other
// is bound to a spare keycode, one that carries no keysyms at all: keycodes
// that carry keysyms are never touched.
//
// Clients learn of a keymap change from a notice and fetch the server's
// current mapping when they next translate a key, which may be well after
// the press. A borrowed keycode therefore keeps its binding while the text
// goes on: a character typed again reuses it, a new one takes the next spare
// round the pool, and only when every spare is borrowed is the least
// recently used one bound again, once it has not been pressed for a good
// while (reuseAfter). Every borrowed keycode goes back to empty before the
// agent next speaks to its parent and on a new connection, the most recent
// press given a short grace first, so a reply always marks a keymap exactly
// as it was. A line break or tab inside the text does not end the borrowing.
#include "platform/posix/posix.h"
#include "platform/x11/x11.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <deque>

namespace kestrum::x11 {
namespace {

// How long the last press of a borrowed keycode keeps its binding before the
// keycode goes back: a client that fetches the keymap up to this long after
// the press still finds the character. On Xvfb with the machine loaded to
// twice its cores, an XInput2 client that fetches as soon as it reads a key
// did so within 18 ms of the press 999 times in 1000, within 36 ms always.
constexpr double grace = 0.050;
// How long a borrowed keycode must have gone unpressed before it is bound to
// another character, when every spare is in use: the grace, twice over.
constexpr double reuseAfter = 2 * grace;

struct Keymap {
    bool known = false;
    int minCode = 0;
    int maxCode = 0;
    int perCode = 0;
    std::vector<KeySym> syms; // perCode entries per keycode from minCode
};

struct Borrowed {
    KeyCode code = 0;
    KeySym keysym = NoSymbol;
    double pressedAt = 0; // monotonic seconds of its last press
};

struct Typing {
    Keymap keymap;
    std::vector<Borrowed> borrowed; // bound by us, to be emptied again
    double lastBorrowedPress = 0;
    // Our own recent changes: the request's serial and the keycode. The
    // server reports each change once per keyboard device, all with the
    // serial of the request that made it.
    std::deque<std::pair<unsigned long, int>> ownChanges;
    int nextSpare = 0; // where the search for a spare goes on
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

// What a borrowed keycode carries: the keysym on both levels, so that a held
// Shift cannot change what it types.
std::vector<KeySym> rowFor(int perCode, KeySym keysym) {
    std::vector<KeySym> row(static_cast<std::size_t>(perCode), NoSymbol);
    row[0] = keysym;
    if (perCode > 1) row[1] = keysym;
    return row;
}

bool holds(const Keymap& map, int code, const std::vector<KeySym>& row) {
    if (!map.known || code < map.minCode || code > map.maxCode) return false;
    return std::equal(row.begin(), row.end(),
                      map.syms.begin() + (code - map.minCode) * map.perCode);
}

bool isSpare(const Keymap& map, int code) {
    return holds(map, code, std::vector<KeySym>(static_cast<std::size_t>(map.perCode), NoSymbol));
}

// A keymap read afresh may show that another client took a borrowed keycode
// over, or that a new server never had it: it is no longer ours to bind or
// to empty.
const Keymap& keymapOf(Display* d) {
    noteMappingChanges(d);
    Typing& t = typing();
    if (t.keymap.known) return t.keymap;
    load(d);
    if (!t.keymap.known) return t.keymap;
    std::erase_if(t.borrowed, [&t](const Borrowed& b) {
        return !holds(t.keymap, b.code, rowFor(t.keymap.perCode, b.keysym));
    });
    return t.keymap;
}

void bind(Display* d, KeyCode code, KeySym keysym) {
    Typing& t = typing();
    std::vector<KeySym> row = rowFor(t.keymap.perCode, keysym);
    t.ownChanges.emplace_back(NextRequest(d), code);
    if (t.ownChanges.size() > 256) t.ownChanges.pop_front();
    XChangeKeyboardMapping(d, code, t.keymap.perCode, row.data(), 1);
    std::copy(row.begin(), row.end(),
              t.keymap.syms.begin() + (code - t.keymap.minCode) * t.keymap.perCode);
}

// The next spare keycode after the last one taken, going round the pool.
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

void sleepUntil(double when) {
    const double left = when - posix::monotonicNow();
    if (left > 0) posix::sleepMicroseconds(static_cast<std::uint32_t>(left * 1e6));
}

// Every spare is borrowed: the one pressed longest ago is bound again, once
// no client can still be translating its last press.
Borrowed* leastRecentlyPressed() {
    std::vector<Borrowed>& borrowed = typing().borrowed;
    if (borrowed.empty()) return nullptr;
    Borrowed& oldest = *std::min_element(
        borrowed.begin(), borrowed.end(),
        [](const Borrowed& a, const Borrowed& b) { return a.pressedAt < b.pressedAt; });
    sleepUntil(oldest.pressedAt + reuseAfter);
    return &oldest;
}

Borrowed* borrowedWith(KeyCode code) {
    for (Borrowed& b : typing().borrowed) {
        if (b.code == code) return &b;
    }
    return nullptr;
}

std::optional<KeyCode> borrow(Display* d, KeySym keysym) {
    Typing& t = typing();
    if (const std::optional<KeyCode> spare = nextSpare(t.keymap)) {
        bind(d, *spare, keysym);
        t.borrowed.push_back(Borrowed{*spare, keysym, 0});
        return spare;
    }
    Borrowed* reused = leastRecentlyPressed();
    if (!reused) return std::nullopt; // a keymap without spares cannot type it
    bind(d, reused->code, keysym);
    reused->keysym = keysym;
    return reused->code;
}

} // namespace

void putKeymapBack() {
    if (!hasBorrowedKeycodes()) return;
    if (Display* d = display()) returnBorrowedKeycodes(d);
}

void typeKeysym(Display* d, KeySym keysym) {
    static const bool registered = std::atexit(putKeymapBack) == 0;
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
    if (Borrowed* b = borrowedWith(place->code)) {
        b->pressedAt = posix::monotonicNow();
        typing().lastBorrowedPress = b->pressedAt;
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
    sleepUntil(t.lastBorrowedPress + grace);
    const Keymap& map = keymapOf(d);
    if (!map.known) return; // the connection broke: a new one gives them back
    for (const Borrowed& b : t.borrowed) bind(d, b.code, NoSymbol);
    t.borrowed.clear();
    XSync(d, False);
}

bool hasBorrowedKeycodes() { return !typing().borrowed.empty(); }

// The keycodes borrowed on an earlier connection stay listed, so that a new
// connection to a server that kept them can give them back.
void forgetKeymap() {
    Typing& t = typing();
    t.keymap = Keymap{};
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
