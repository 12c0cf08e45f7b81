// Characters the keymap lacks are typed from places lent to them: a level of
// a group of a spare keycode, one with no keysyms that no key of the keyboard
// produces. Each keycode lends four levels in each of XKB's four groups: the
// second level typed with Shift, the third and fourth with the layout's
// third-level key (when it has one), a group other than the keyboard's own
// reached by latching it for the one key. The layouts leave only some
// fifteen keycodes spare, and a place once pressed is not bound again for a
// second (the shared rule, linux/borrowing.h), so the more places, the fewer
// texts wait. The keyboard's own group comes first, so that a text of a few
// new characters changes neither the group nor the third-level modifier. When no keycode is spare at
// all (another client took them), keycodes of function keys that no client
// has grabbed are borrowed instead, and given back as they were.
//
// A batch binds, in one change, as many of the text's absent characters as
// there are places for, before the first of them is pressed; clients get a
// moment to hear of it. Bindings stay after the reply and go back when the
// agent has been idle a while, on a stop, on a new connection and at exit;
// while any stands, posix's standing hold keeps a stop from ending the agent
// before they are back.
#include "platform/linux/borrowing.h"
#include "platform/linux/characters.h"
#include "platform/linux/synthetic_events.h"
#include "platform/posix/posix.h"
#include "platform/x11/x11.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>

namespace kestrum::x11 {
namespace {

constexpr int groupsLent = XkbNumKbdGroups;
constexpr int levelsLent = 4;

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
constexpr double settleAtLeast = 0.0005;
constexpr double settlePerLateness = 2.0;

// Where a place is: a keycode, a group and a level.
struct Spot {
    KeyCode code = 0;
    int group = 0;
    int level = 0;
    bool operator==(const Spot&) const = default;
};

struct Lent {
    linuxdesk::Borrowing rule;
    std::vector<Spot> spots;         // where each of the rule's places is
    std::bitset<256> bound;          // the keycodes that hold a character of ours
    std::vector<KeyEntry> originals; // by keycode: a borrowed function key as it was
    std::bitset<256> functionKeys;   // the keycodes that have an original
    bool placesMade = false;
    unsigned placesFrom = 0; // the keymap generation they were made from
    bool clientKnown = false; // the focus client was looked for in this text
    double settledAt = 0;    // when clients have heard of the latest change
    double lateness = 0;     // how late sleeps wake, on average of the latest
    // Scratch, kept so that a batch allocates nothing.
    std::vector<char32_t> wanted;
    std::vector<linuxdesk::Place> oldPlaces;
    std::vector<Spot> oldSpots;
    std::array<KeySym, groupsLent * levelsLent> levels{};
    int fourLevel = -1; // the keymap's four-level type
    KeyEntry entry;
};

Lent& lent() {
    static Lent state = [] {
        Lent l;
        l.originals.resize(256);
        l.spots.reserve(256 * groupsLent * levelsLent);
        l.oldSpots.reserve(256 * groupsLent * levelsLent);
        l.rule.places.reserve(256 * groupsLent * levelsLent);
        l.oldPlaces.reserve(256 * groupsLent * levelsLent);
        l.rule.scratch.reserve(256 * groupsLent * levelsLent);
        l.rule.changes.reserve(256 * groupsLent * levelsLent);
        l.rule.toCome.reserve(1024);
        l.wanted.reserve(256 * groupsLent * levelsLent);
        return l;
    }();
    return state;
}

void sleepUntil(double when) {
    while (!posix::stopRequested()) {
        const double left = when - posix::monotonicNow();
        if (left <= 0) return;
        sleepNoting(static_cast<std::uint32_t>(left * 1e6) + 1);
    }
}

// Waits for the server's events (a client's answer) until the moment given.
void waitForEvents(Display* d, double until) {
    if (XEventsQueued(d, QueuedAlready) > 0) return;
    const double left = until - posix::monotonicNow();
    if (left <= 0) return;
    pollfd ready{ConnectionNumber(d), POLLIN, 0};
    poll(&ready, 1, static_cast<int>(left * 1000) + 1);
}

// --- places ---

// No client grabs a key that nobody can press; a function key may well be
// grabbed (a desktop's volume keys), and a press of it would go to the
// grabbing client instead of the focus. A grab of our own on the root for
// every modifier fails exactly when another client holds one there.
bool grabbedByAnother(Display* d, int code) {
    const unsigned long refusedBefore = refusedRequests();
    const Window root = DefaultRootWindow(d);
    XGrabKey(d, code, AnyModifier, root, False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    if (refusedRequests() != refusedBefore) return true;
    XUngrabKey(d, code, AnyModifier, root);
    return false;
}

std::bitset<256> keycodesToLend(Display* d, const XkbDescRec& map) {
    Lent& l = lent();
    std::bitset<256> codes;
    for (std::size_t i = 0; i < l.spots.size(); ++i) {
        if (l.rule.places[i].character != 0) codes.set(l.spots[i].code);
    }
    for (int code = map.min_key_code; code <= map.max_key_code; ++code) {
        if (isSpare(map, code)) codes.set(static_cast<std::size_t>(code));
    }
    // A function key given back is lent again only while nothing is spare.
    l.functionKeys &= codes;
    if ((codes & ~l.functionKeys).any()) return codes;
    for (int code = map.min_key_code; code <= map.max_key_code; ++code) {
        const auto at = static_cast<std::size_t>(code);
        if (l.functionKeys.test(at)) {
            codes.set(at);
        } else if (isLendableFunctionKey(map, code) && !grabbedByAnother(d, code)) {
            l.originals[at] = keyEntry(map, static_cast<KeyCode>(code));
            l.functionKeys.set(at);
            codes.set(at);
        }
    }
    return codes;
}

// The keyboard's own group first: its places need no latch.
void makePlaces(Display* d, const XkbDescRec& map, const KeyboardState& state) {
    Lent& l = lent();
    l.oldPlaces = l.rule.places;
    l.oldSpots = l.spots;
    const std::bitset<256> codes = keycodesToLend(d, map);
    l.spots.clear();
    for (int step = 0; step < groupsLent; ++step) {
        const int group = (state.group + step) % groupsLent;
        for (int level = 0; level < levelsLent; ++level) {
            for (int code = 0; code < 256; ++code) {
                if (codes.test(static_cast<std::size_t>(code))) {
                    l.spots.push_back({static_cast<KeyCode>(code), group, level});
                }
            }
        }
    }
    l.rule.places.assign(l.spots.size(), linuxdesk::Place{});
    for (std::size_t i = 0; i < l.oldSpots.size(); ++i) {
        const auto found = std::find(l.spots.begin(), l.spots.end(), l.oldSpots[i]);
        if (found != l.spots.end()) l.rule.places[found - l.spots.begin()] = l.oldPlaces[i];
    }
    // Measured with 500 distinct characters into xterm (304 places): an
    // eighth of the places per wait took 1.0-1.2 times the least client's
    // time, a quarter 1.36-1.41 times.
    l.rule.gather = std::max<std::size_t>(1, l.spots.size() / 8);
    l.placesMade = true;
    l.placesFrom = keymapGeneration();
}

// A level is usable when its modifiers can be pressed, or are already held
// as the level needs them, under either type a borrowed key may have.
void noteUsable(const XkbDescRec& map, const KeyboardState& state, const ModifierKeys& modifiers) {
    Lent& l = lent();
    l.fourLevel = fourLevelType(map, modifiers.pressable);
    const auto reaches = [&](int type, int level) {
        return type >= 0 &&
               modifiersForLevel(map.map->types[type], state.held, modifiers.pressable, level);
    };
    bool reachable[levelsLent];
    for (int level = 0; level < levelsLent; ++level) {
        reachable[level] = level < 2 ? reaches(XkbTwoLevelIndex, level) &&
                                           (l.fourLevel < 0 || reaches(l.fourLevel, level))
                                     : reaches(l.fourLevel, level);
    }
    for (std::size_t i = 0; i < l.spots.size(); ++i) {
        l.rule.places[i].usable = reachable[l.spots[i].level];
    }
}

// What the focus client's answers say. A client not known to answer when it
// got the keys (Tk) may answer all the same: from its first answer on, its
// answers judge every press since it got them.
void noteAnswers(linuxdesk::Borrowing& rule) {
    if (!rule.confirmed && focusClientAnswers()) linuxdesk::noteClientConfirms(rule);
    rule.translatedUpTo = answeredUpTo();
    rule.heardAt = answeredAt();
}

// The focus client, looked for once in a text that presses a place: its
// answers decide when a place it got may carry another character.
void knowClient(Display* d) {
    Lent& l = lent();
    if (l.clientKnown) return;
    l.clientKnown = true;
    if (findFocusClient(d)) {
        linuxdesk::noteClient(l.rule, focusClientAnswers(), posix::monotonicNow());
    }
}

// The keymap, read with whatever the server sent meanwhile: a client's
// answer frees the places it has translated.
XkbDescPtr placesFor(Display* d, const KeyboardState& state, const ModifierKeys& modifiers) {
    XkbDescPtr map = keymap(d);
    Lent& l = lent();
    noteAnswers(l.rule);
    if (!map || map->map->num_types <= XkbTwoLevelIndex) return nullptr;
    if (!l.placesMade || l.placesFrom != keymapGeneration()) makePlaces(d, *map, state);
    noteUsable(*map, state, modifiers);
    return map;
}

// The modifiers of the level under the type the key has now.
Stroke strokeOf(std::size_t place, const XkbDescRec& map, const KeyboardState& state,
                const ModifierKeys& modifiers) {
    const Spot& spot = lent().spots[place];
    const XkbKeyTypeRec& type = *XkbKeyKeyType(const_cast<XkbDescPtr>(&map), spot.code, spot.group);
    const unsigned mods =
        modifiersForLevel(type, state.held, modifiers.pressable, spot.level).value_or(0);
    return {spot.code, mods, spot.group, static_cast<int>(place)};
}

// --- changes ---

void putBackAtExit() { putKeyboardBack(); }

void holdWhileBound() {
    static const bool registered = std::atexit(putBackAtExit) == 0;
    (void)registered;
    posix::holdStanding();
}

// The key's entry from the places on it: its characters, or, with none,
// what it was before it was lent.
void writeKey(XkbDescPtr map, KeyCode code) {
    Lent& l = lent();
    l.levels.fill(NoSymbol);
    bool any = false;
    for (std::size_t i = 0; i < l.spots.size(); ++i) {
        const char32_t character = l.rule.places[i].character;
        if (l.spots[i].code != code || character == 0) continue;
        l.levels[static_cast<std::size_t>(l.spots[i].group * levelsLent + l.spots[i].level)] =
            linuxdesk::keysymToBind(character);
        any = true;
    }
    l.bound.set(code, any);
    if (!any && l.functionKeys.test(code)) {
        writeKeyEntry(map, code, l.originals[code]);
        return;
    }
    borrowedEntry(l.levels, l.fourLevel, l.entry);
    writeKeyEntry(map, code, l.entry);
}

// Sends the keys of the latest batch, as one change.
bool sendBatch(Display* d, XkbDescPtr map) {
    Lent& l = lent();
    int first = map->max_key_code, last = map->min_key_code;
    for (const linuxdesk::Change& change : l.rule.changes) {
        const KeyCode code = l.spots[change.place].code;
        writeKey(map, code);
        first = std::min<int>(first, code);
        last = std::max<int>(last, code);
    }
    holdWhileBound();
    if (!sendKeys(d, map, first, last)) {
        linuxdesk::undoBatch(l.rule);
        for (const linuxdesk::Change& change : l.rule.changes) l.bound.reset(l.spots[change.place].code);
        return false;
    }
    l.settledAt = posix::monotonicNow() + settleAtLeast + settlePerLateness * l.lateness;
    return true;
}

} // namespace

// An average that follows the latest sleeps, a fifth of the weight on each.
void sleepNoting(std::uint32_t micros) {
    const double start = posix::monotonicNow();
    linuxdesk::sleepPrecisely(micros);
    const double late = posix::monotonicNow() - start - micros / 1e6;
    Lent& l = lent();
    l.lateness += 0.2 * (std::max(late, 0.0) - l.lateness);
}

void prepareBorrowing(Display* d, std::u32string_view text, const KeyboardState& state,
                      const ModifierKeys& modifiers, const std::vector<LayoutEntry>& layout) {
    Lent& l = lent();
    linuxdesk::beginText(l.rule, text);
    l.clientKnown = false;
    const XkbDescPtr map = placesFor(d, state, modifiers);
    if (!map) return;
    const std::size_t free = linuxdesk::placesFreeAt(l.rule, posix::monotonicNow());
    const auto lacks = [&layout](char32_t c) { return !strokeFor(layout, c); };
    linuxdesk::collectWanted(l.rule, 0, text, lacks, free, l.wanted);
    if (l.wanted.empty()) return;
    knowClient(d);
    if (linuxdesk::bindNow(l.rule, l.wanted, posix::monotonicNow()) > 0) sendBatch(d, map);
}

std::optional<Stroke> borrowedStroke(Display* d, char32_t character, std::u32string_view rest,
                                     const KeyboardState& state, const ModifierKeys& modifiers,
                                     const std::vector<LayoutEntry>& layout) {
    Lent& l = lent();
    XkbDescPtr map = placesFor(d, state, modifiers);
    if (!map) return std::nullopt;
    if (const auto place = linuxdesk::placeOf(l.rule, character)) {
        return strokeOf(*place, *map, state, modifiers);
    }
    knowClient(d);
    const auto lacks = [&layout](char32_t c) { return !strokeFor(layout, c); };
    std::size_t free = linuxdesk::placesFreeAt(l.rule, posix::monotonicNow());
    if (free == 0) {
        // Every place holds a press not yet translated: wait until enough of
        // them may be bound for a batch worth a change.
        linuxdesk::collectWanted(l.rule, character, rest, lacks, l.rule.gather, l.wanted);
        const std::size_t enough = l.wanted.size();
        for (;;) {
            const double now = posix::monotonicNow();
            const std::optional<double> when = linuxdesk::reusableAt(l.rule, enough, now);
            if (!when) return std::nullopt; // no place at all
            if (*when <= now) break;
            if (posix::stopRequested()) return std::nullopt;
            waitForEvents(d, std::min(*when, now + 0.05));
            map = placesFor(d, state, modifiers);
            if (!map) return std::nullopt;
        }
        free = linuxdesk::placesFreeAt(l.rule, posix::monotonicNow());
    }
    linuxdesk::collectWanted(l.rule, character, rest, lacks, std::max<std::size_t>(free, 1),
                             l.wanted);
    if (linuxdesk::bindNow(l.rule, l.wanted, posix::monotonicNow()) == 0) return std::nullopt;
    if (!sendBatch(d, map)) return std::nullopt;
    const auto place = linuxdesk::placeOf(l.rule, character);
    if (!place) return std::nullopt;
    return strokeOf(*place, *map, state, modifiers);
}

void beforeBorrowedPress(const Stroke& stroke) {
    Lent& l = lent();
    if (stroke.place < 0 || static_cast<std::size_t>(stroke.place) >= l.spots.size()) return;
    sleepUntil(l.settledAt);
    linuxdesk::notePress(l.rule, static_cast<std::size_t>(stroke.place), posix::monotonicNow());
}

void afterBorrowedPress(Display* d) { askFocusClient(d, posix::monotonicNow()); }

const std::bitset<256>& lentKeycodes() { return lent().bound; }

void endBorrowing() {
    linuxdesk::endText(lent().rule);
    lent().clientKnown = false;
}

// An idle agent gives the keycodes back once the client has translated
// every press of one, and so does one that is ending (its input ended), so
// that the last keys of a text reach a client that lags; a stop cuts the
// wait short.
void giveBackBorrowed(bool waitForClients) {
    Lent& l = lent();
    Display* d = l.bound.any() ? display() : nullptr;
    XkbDescPtr map = d ? keymap(d) : nullptr;
    const double began = posix::monotonicNow();
    for (;;) {
        if (!map) break;
        noteAnswers(l.rule);
        const double now = posix::monotonicNow();
        double at = linuxdesk::mayGoBackAt(l.rule);
        if (waitForClients) at = linuxdesk::endingAt(l.rule, began, posix::stopRequested());
        if (at <= now) break;
        if (!waitForClients) return; // the idle agent asks again
        waitForEvents(d, std::min(at, now + 0.05));
        map = keymap(d);
    }
    if (map && l.bound.any()) {
        int first = map->max_key_code, last = map->min_key_code;
        for (int code = 0; code < 256; ++code) {
            if (!l.bound.test(static_cast<std::size_t>(code))) continue;
            first = std::min(first, code);
            last = std::max(last, code);
        }
        l.oldPlaces = l.rule.places;
        linuxdesk::releaseAll(l.rule);
        const std::bitset<256> wasBound = l.bound;
        for (int code = first; code <= last; ++code) {
            if (wasBound.test(static_cast<std::size_t>(code))) writeKey(map, static_cast<KeyCode>(code));
        }
        if (sendKeys(d, map, first, last)) {
            stopAskingFocusClient(d);
        } else {
            l.rule.places = l.oldPlaces; // still bound, as far as we know
            l.bound = wasBound;
        }
    }
    // Whatever could not be given back stays listed for a new connection.
    posix::releaseStanding(putKeyboardBack);
}

void giveBackAfterReconnect(Display* d) {
    if (lent().bound.none()) return;
    if (keymap(d)) giveBackBorrowed(true);
}

void noteKeymapFetched(const XkbDescRec& map) {
    Lent& l = lent();
    XkbDescPtr xkb = const_cast<XkbDescPtr>(&map);
    for (std::size_t i = 0; i < l.spots.size(); ++i) {
        const char32_t character = l.rule.places[i].character;
        if (character == 0) continue;
        const Spot& spot = l.spots[i];
        const bool kept = spot.code >= map.min_key_code && spot.code <= map.max_key_code &&
                          XkbKeyNumGroups(xkb, spot.code) > spot.group &&
                          XkbKeyGroupWidth(xkb, spot.code, spot.group) > spot.level &&
                          XkbKeySymEntry(xkb, spot.code, spot.level, spot.group) ==
                              linuxdesk::keysymToBind(character);
        if (!kept) linuxdesk::forgetPlace(l.rule, i);
    }
    l.bound.reset();
    for (std::size_t i = 0; i < l.spots.size(); ++i) {
        if (l.rule.places[i].character != 0) l.bound.set(l.spots[i].code);
    }
}

} // namespace kestrum::x11
