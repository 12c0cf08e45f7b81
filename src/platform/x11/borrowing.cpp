// Characters the keymap lacks are typed by binding them to spare keycodes,
// ones with no keysyms that no key of the keyboard produces.
//
// Clients learn of a keymap change from a notice and may translate a key
// well after its press (a slow key handler, a busy machine), fetching the
// keymap as it is then. So a binding is made before the text is typed, all
// of the text's absent characters in one change, and it stays after the
// reply: a keycode is bound to another character only when the pool runs
// out, the least recently pressed first, and never one pressed within the
// last second. The bindings go back when the agent has been idle a while,
// on a stop, on a new connection and at exit; while any stands, posix's
// standing hold keeps a stop from ending the agent before they are back.
#include "platform/posix/posix.h"
#include "platform/x11/x11.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

namespace kestrum::x11 {
namespace {

// How long a keycode keeps its last binding after it was pressed before it
// may carry another character.
constexpr double reuseAfter = 1.0;

// How long clients get to hear of a new binding before its first press. Tk
// translates a key as soon as it reads it, but refetches the keymap only when
// it handles the notice, after the other events read with it: the notice
// must reach it on a read of its own.
constexpr double settle = 0.002;

constexpr double never = -std::numeric_limits<double>::infinity();

struct Binding {
    KeyCode code = 0;
    KeySym keysym = NoSymbol;
    double pressedAt = never; // the keycode's last press, whatever it carried
};

struct Pool {
    std::vector<Binding> bindings;
    double settledAt = 0; // when clients have heard of the latest change
    // Scratch lists of a batch, kept so that a batch allocates nothing.
    std::vector<KeySym> wanted;
    std::vector<KeyCode> codes;
};

Pool& pool() {
    static Pool state = [] {
        Pool p;
        p.bindings.reserve(256);
        p.wanted.reserve(256);
        p.codes.reserve(256);
        return p;
    }();
    return state;
}

Binding* bindingOf(KeyCode code) {
    for (Binding& b : pool().bindings) {
        if (b.code == code) return &b;
    }
    return nullptr;
}

bool contains(const std::vector<KeySym>& list, KeySym keysym) {
    return std::find(list.begin(), list.end(), keysym) != list.end();
}

bool needed(std::u32string_view text, KeySym keysym) {
    for (const char32_t point : text) {
        if (keysymForCodePoint(point) == keysym) return true;
    }
    return false;
}

void sleepUntil(double when) {
    const double left = when - posix::monotonicNow();
    if (left > 0) posix::sleepMicroseconds(static_cast<std::uint32_t>(left * 1e6) + 1);
}

// The keycodes a batch may bind, best first: spares that carry nothing, then
// bindings whose character the rest of the text does not need, then the
// others; among bindings, the least recently pressed first.
void chooseKeycodes(const XkbDescRec& keymap, std::u32string_view rest, double now) {
    Pool& p = pool();
    p.codes.clear();
    for (int code = keymap.min_key_code; code <= keymap.max_key_code; ++code) {
        if (isSpare(keymap, code)) p.codes.push_back(static_cast<KeyCode>(code));
    }
    std::vector<Binding>& order = p.bindings;
    std::stable_sort(order.begin(), order.end(),
                     [](const Binding& a, const Binding& b) { return a.pressedAt < b.pressedAt; });
    for (const bool laterNeeded : {false, true}) {
        for (const Binding& b : order) {
            if (b.pressedAt > now - reuseAfter) continue;
            if (needed(rest, b.keysym) == laterNeeded) p.codes.push_back(b.code);
        }
    }
}

// The characters of the text, first one first, that no key types now: as
// many as there are keycodes for.
void collectWanted(const XkbDescRec& keymap, KeySym first, std::u32string_view rest,
                   const KeyboardState& state, const ModifierKeys& modifiers, std::size_t most) {
    Pool& p = pool();
    p.wanted.clear();
    const auto consider = [&](KeySym keysym) {
        if (contains(p.wanted, keysym)) return;
        if (!strokeFor(keymap, keysym, state, modifiers)) p.wanted.push_back(keysym);
    };
    if (first != NoSymbol) consider(first);
    for (std::size_t i = 0; i < rest.size() && p.wanted.size() < most; ++i) {
        consider(keysymForCodePoint(rest[i]));
    }
    if (p.wanted.size() > most) p.wanted.resize(most);
}

// The key's entry in the copy: one group of one level with the keysym, or
// nothing at all.
void setKey(XkbDescPtr keymap, KeyCode code, KeySym keysym) {
    KeySym* syms = XkbResizeKeySyms(keymap, code, keysym == NoSymbol ? 0 : 1);
    if (!syms) return;
    if (keysym != NoSymbol) syms[0] = keysym;
    XkbSymMapRec& entry = keymap->map->key_sym_map[code];
    std::fill(std::begin(entry.kt_index), std::end(entry.kt_index), XkbOneLevelIndex);
    entry.group_info = keysym == NoSymbol ? 0 : XkbSetNumGroups(0, 1);
    entry.width = keysym == NoSymbol ? 0 : 1;
}

// Sends the keys from `first` to `last` as the copy has them, as one change,
// and waits until the server has made it. False when it refused it.
bool sendKeys(Display* d, XkbDescPtr keymap, int first, int last) {
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(first);
    changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
    const unsigned long refusedBefore = refusedRequests();
    noteOwnChange(NextRequest(d));
    XkbChangeMap(d, keymap, &changes);
    XSync(d, False);
    return refusedRequests() == refusedBefore;
}

void putBackAtExit() { putKeyboardBack(); }

void holdWhileBound() {
    static const bool registered = std::atexit(putBackAtExit) == 0;
    (void)registered;
    posix::holdStanding();
}

// Binds wanted[i] to codes[i], as many as there are of both, in one change.
bool bindBatch(Display* d, XkbDescPtr keymap) {
    Pool& p = pool();
    const std::size_t count = std::min(p.wanted.size(), p.codes.size());
    if (count == 0) return false;
    int first = keymap->max_key_code, last = keymap->min_key_code;
    for (std::size_t i = 0; i < count; ++i) {
        const KeyCode code = p.codes[i];
        if (Binding* b = bindingOf(code)) {
            b->keysym = p.wanted[i];
        } else {
            p.bindings.push_back(Binding{code, p.wanted[i], never});
        }
        setKey(keymap, code, p.wanted[i]);
        first = std::min<int>(first, code);
        last = std::max<int>(last, code);
    }
    holdWhileBound();
    if (!sendKeys(d, keymap, first, last)) {
        forgetKeymap(); // fetched afresh: what the server really has
        return false;
    }
    p.settledAt = posix::monotonicNow() + settle;
    return true;
}

// When no keycode may be bound yet: the moment the least recently pressed
// binding may be, or none when there is no binding at all.
std::optional<double> nextReusable() {
    const std::vector<Binding>& bindings = pool().bindings;
    if (bindings.empty()) return std::nullopt;
    const auto oldest = std::min_element(
        bindings.begin(), bindings.end(),
        [](const Binding& a, const Binding& b) { return a.pressedAt < b.pressedAt; });
    return oldest->pressedAt + reuseAfter;
}

bool bindAbsent(Display* d, KeySym first, std::u32string_view rest, const KeyboardState& state,
                const ModifierKeys& modifiers) {
    XkbDescPtr map = keymap(d);
    if (!map) return false;
    chooseKeycodes(*map, rest, posix::monotonicNow());
    if (pool().codes.empty()) {
        const std::optional<double> when = nextReusable();
        if (!when) return false; // a keymap without spares cannot type it
        sleepUntil(*when);
        if (posix::stopRequested()) return false;
        map = keymap(d);
        if (!map) return false;
        chooseKeycodes(*map, rest, posix::monotonicNow());
    }
    collectWanted(*map, first, rest, state, modifiers, pool().codes.size());
    return pool().wanted.empty() || bindBatch(d, map);
}

} // namespace

void prepareBorrowing(Display* d, std::u32string_view text, const KeyboardState& state,
                      const ModifierKeys& modifiers) {
    bindAbsent(d, NoSymbol, text, state, modifiers);
}

bool borrowFor(Display* d, KeySym keysym, std::u32string_view rest, const KeyboardState& state,
               const ModifierKeys& modifiers) {
    return bindAbsent(d, keysym, rest, state, modifiers);
}

void beforePress(KeyCode code) {
    Binding* b = bindingOf(code);
    if (!b) return;
    sleepUntil(pool().settledAt);
    b->pressedAt = posix::monotonicNow();
}

void giveBackBorrowed() {
    Pool& p = pool();
    Display* d = p.bindings.empty() ? nullptr : display();
    XkbDescPtr map = d ? keymap(d) : nullptr;
    if (map && !p.bindings.empty()) {
        int first = map->max_key_code, last = map->min_key_code;
        for (const Binding& b : p.bindings) {
            setKey(map, b.code, NoSymbol);
            first = std::min<int>(first, b.code);
            last = std::max<int>(last, b.code);
        }
        if (sendKeys(d, map, first, last)) p.bindings.clear();
        else forgetKeymap();
    }
    // Whatever could not be given back stays listed for a new connection.
    posix::releaseStanding(putKeyboardBack);
}

void giveBackAfterReconnect(Display* d) {
    if (pool().bindings.empty()) return;
    if (keymap(d)) giveBackBorrowed();
}

void forgetLostBindings(const XkbDescRec& map) {
    XkbDescPtr xkb = const_cast<XkbDescPtr>(&map);
    std::erase_if(pool().bindings, [xkb](const Binding& b) {
        return b.code < xkb->min_key_code || b.code > xkb->max_key_code ||
               XkbKeyNumGroups(xkb, b.code) != 1 || XkbKeyNumSyms(xkb, b.code) != 1 ||
               XkbKeySymEntry(xkb, b.code, 0, 0) != b.keysym;
    });
}

} // namespace kestrum::x11
