// Characters the keymap lacks are typed by binding them to spare keycodes,
// ones with no keysyms that no key of the keyboard produces. Each keycode
// carries two of them, the second typed with Shift, as a key of two levels
// does: the layouts leave only some fifteen keycodes spare.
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
#include "platform/linux/synthetic_events.h"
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
// must reach it on a read of its own, so Tk must have been scheduled in
// between. That takes longer the busier the machine is, and how late our own
// sleeps wake tells how busy it is. Measured on Xvfb with a text of 23
// characters the layout lacks, into Tk, 20 runs each: on a quiet machine
// every run arrived exactly with no wait at all; with twice as many spinning
// processes as cores (sleeps then woke 3.8 ms late on average) 16 of 20
// arrived exactly with no wait, 19 with 1 ms, all 20 with 2 ms and 5 ms.
// With the wait below, a text of 40 such characters (two batches) arrived
// exactly in 20 of 20 runs on the machine so loaded.
constexpr double settleAtLeast = 0.0005;
constexpr double settlePerLateness = 2.0;

constexpr double never = -std::numeric_limits<double>::infinity();

// A place a character can be bound to: a keycode's first or second level.
struct Slot {
    KeyCode code = 0;
    int level = 0;
    bool operator==(const Slot&) const = default;
};

struct Binding {
    Slot slot;
    KeySym keysym = NoSymbol;
    double pressedAt = never; // the slot's last press, whatever it carried
};

struct Pool {
    std::vector<Binding> bindings;
    double settledAt = 0; // when clients have heard of the latest change
    double lateness = 0;  // how late sleeps wake, on average of the latest
    // Scratch lists of a batch, kept so that a batch allocates nothing.
    std::vector<KeySym> wanted;
    std::vector<Slot> slots;
    // The bindings being given back, kept so that giving back allocates
    // nothing: it runs at a stop and when memory has run out.
    std::vector<Binding> givenBack;
};

Pool& pool() {
    static Pool state = [] {
        Pool p;
        p.bindings.reserve(256);
        p.wanted.reserve(256);
        p.slots.reserve(512);
        p.givenBack.reserve(256);
        return p;
    }();
    return state;
}

Binding* bindingOf(Slot slot) {
    for (Binding& b : pool().bindings) {
        if (b.slot == slot) return &b;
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
    if (left > 0) sleepNoting(static_cast<std::uint32_t>(left * 1e6) + 1);
}

// The slots a batch may bind, best first: free levels of keycodes already
// bound, then spare keycodes, then bindings whose character the rest of the
// text does not need, then the others; among bindings, the least recently
// pressed first. The second levels only when Shift can be pressed.
void chooseSlots(const XkbDescRec& keymap, std::u32string_view rest, double now, int levels) {
    Pool& p = pool();
    p.slots.clear();
    for (const Binding& b : p.bindings) {
        for (int level = 0; level < levels; ++level) {
            const Slot free{b.slot.code, level};
            if (!bindingOf(free) && std::find(p.slots.begin(), p.slots.end(), free) == p.slots.end()) {
                p.slots.push_back(free);
            }
        }
    }
    for (int code = keymap.min_key_code; code <= keymap.max_key_code; ++code) {
        if (!isSpare(keymap, code)) continue;
        for (int level = 0; level < levels; ++level) {
            p.slots.push_back(Slot{static_cast<KeyCode>(code), level});
        }
    }
    // Sorted in place, which allocates nothing (a stable sort may).
    std::vector<Binding>& order = p.bindings;
    std::sort(order.begin(), order.end(), [](const Binding& a, const Binding& b) {
        if (a.pressedAt != b.pressedAt) return a.pressedAt < b.pressedAt;
        return a.slot.code != b.slot.code ? a.slot.code < b.slot.code : a.slot.level < b.slot.level;
    });
    for (const bool laterNeeded : {false, true}) {
        for (const Binding& b : order) {
            if (b.pressedAt > now - reuseAfter || b.slot.level >= levels) continue;
            if (needed(rest, b.keysym) == laterNeeded) p.slots.push_back(b.slot);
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

// The key's entry in the copy, from its bindings: one group of one level, or
// of two when its second level is bound, or nothing at all.
void writeKey(XkbDescPtr keymap, KeyCode code) {
    const Binding* first = bindingOf({code, 0});
    const Binding* second = bindingOf({code, 1});
    const int width = second ? 2 : first ? 1 : 0;
    KeySym* syms = XkbResizeKeySyms(keymap, code, width);
    if (!syms) return;
    if (width > 0) syms[0] = first ? first->keysym : NoSymbol;
    if (width > 1) syms[1] = second->keysym;
    XkbSymMapRec& entry = keymap->map->key_sym_map[code];
    const unsigned char type = width > 1 ? XkbTwoLevelIndex : XkbOneLevelIndex;
    std::fill(std::begin(entry.kt_index), std::end(entry.kt_index), type);
    entry.group_info = width == 0 ? 0 : XkbSetNumGroups(0, 1);
    entry.width = static_cast<unsigned char>(width);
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

// Binds wanted[i] to slots[i], as many as there are of both, in one change.
bool bindBatch(Display* d, XkbDescPtr keymap) {
    Pool& p = pool();
    const std::size_t count = std::min(p.wanted.size(), p.slots.size());
    if (count == 0) return false;
    int first = keymap->max_key_code, last = keymap->min_key_code;
    for (std::size_t i = 0; i < count; ++i) {
        const Slot slot = p.slots[i];
        if (Binding* b = bindingOf(slot)) {
            b->keysym = p.wanted[i];
        } else {
            p.bindings.push_back(Binding{slot, p.wanted[i], never});
        }
        first = std::min<int>(first, slot.code);
        last = std::max<int>(last, slot.code);
    }
    for (std::size_t i = 0; i < count; ++i) writeKey(keymap, p.slots[i].code);
    holdWhileBound();
    if (!sendKeys(d, keymap, first, last)) {
        forgetKeymap(); // fetched afresh: what the server really has
        return false;
    }
    p.settledAt = posix::monotonicNow() + settleAtLeast + settlePerLateness * p.lateness;
    return true;
}

// When no slot may be bound yet: the moment the least recently pressed
// binding may be, or none when there is no binding at all.
std::optional<double> nextReusable() {
    const std::vector<Binding>& bindings = pool().bindings;
    if (bindings.empty()) return std::nullopt;
    const auto oldest = std::min_element(
        bindings.begin(), bindings.end(),
        [](const Binding& a, const Binding& b) { return a.pressedAt < b.pressedAt; });
    return oldest->pressedAt + reuseAfter;
}

// Shift reaches the second level of a borrowed keycode, unless it is
// already held or there is no key for it.
int levelsFor(const KeyboardState& state, const ModifierKeys& modifiers) {
    return (modifiers.pressable & ShiftMask) && !(state.held & ShiftMask) ? 2 : 1;
}

bool bindAbsent(Display* d, KeySym first, std::u32string_view rest, const KeyboardState& state,
                const ModifierKeys& modifiers) {
    XkbDescPtr map = keymap(d);
    if (!map) return false;
    const int levels = levelsFor(state, modifiers);
    chooseSlots(*map, rest, posix::monotonicNow(), levels);
    if (pool().slots.empty()) {
        const std::optional<double> when = nextReusable();
        if (!when) return false; // a keymap without spares cannot type it
        sleepUntil(*when);
        if (posix::stopRequested()) return false;
        map = keymap(d);
        if (!map) return false;
        chooseSlots(*map, rest, posix::monotonicNow(), levels);
    }
    collectWanted(*map, first, rest, state, modifiers, pool().slots.size());
    return pool().wanted.empty() || bindBatch(d, map);
}

} // namespace

// An average that follows the latest sleeps, a fifth of the weight on each.
void sleepNoting(std::uint32_t micros) {
    const double start = posix::monotonicNow();
    linuxdesk::sleepPrecisely(micros);
    const double late = posix::monotonicNow() - start - micros / 1e6;
    Pool& p = pool();
    p.lateness += 0.2 * (std::max(late, 0.0) - p.lateness);
}

void prepareBorrowing(Display* d, std::u32string_view text, const KeyboardState& state,
                      const ModifierKeys& modifiers) {
    bindAbsent(d, NoSymbol, text, state, modifiers);
}

bool borrowFor(Display* d, KeySym keysym, std::u32string_view rest, const KeyboardState& state,
               const ModifierKeys& modifiers) {
    return bindAbsent(d, keysym, rest, state, modifiers);
}

void beforePress(const Stroke& stroke) {
    Binding* b = bindingOf({stroke.code, (stroke.mods & ShiftMask) ? 1 : 0});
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
            first = std::min<int>(first, b.slot.code);
            last = std::max<int>(last, b.slot.code);
        }
        p.givenBack.clear();
        p.givenBack.swap(p.bindings);
        for (const Binding& b : p.givenBack) writeKey(map, b.slot.code);
        if (!sendKeys(d, map, first, last)) {
            p.bindings.swap(p.givenBack);
            forgetKeymap();
        }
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
        const int code = b.slot.code;
        return code < xkb->min_key_code || code > xkb->max_key_code ||
               XkbKeyNumGroups(xkb, code) != 1 || XkbKeyGroupWidth(xkb, code, 0) <= b.slot.level ||
               XkbKeySymEntry(xkb, code, b.slot.level, 0) != b.keysym;
    });
}

} // namespace kestrum::x11
