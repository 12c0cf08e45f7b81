// Characters the layout lacks are typed from places lent to them: the two
// levels of a spare keycode of the agent's own keymap, the second under
// Shift (keymap_text.cpp writes them). Which place holds which character,
// when a place may be bound again and when the layout comes back is the
// shared rule's (linux/borrowing.h).
//
// Every client gets the new keymap in order with the key events, but
// uploading one costs milliseconds in each of them, so a batch binds all the
// characters that places may be had for in one upload before its first key,
// and bindings stay across commands: a character typed again is already
// there. X clients under Xwayland translate a key with the keymap they fetch
// when they get round to it, so a pressed place keeps its character a while,
// and the layout comes back only after that while, when the agent is idle,
// before a stop ends it and at the end of its input.
#include "platform/diagnostics.h"
#include "platform/linux/borrowing.h"
#include "platform/linux/characters.h"
#include "platform/linux/synthetic_events.h"
#include "platform/posix/posix.h"
#include "platform/wayland/wayland.h"

#include <algorithm>

namespace kestrum::wayland {
namespace {

constexpr std::size_t levelsPerKey = 2;

// How long an upload may take to reach Xwayland, which compiles every
// keymap with xkbcomp before it applies it.
constexpr double xwaylandAtMost = 0.5;

struct Lent {
    linuxdesk::Borrowing rule;
    std::vector<xkb_keysym_t> levels; // two per spare key, as writeKeymap takes them
    std::string text;                 // the keymap being uploaded
    std::vector<char32_t> wanted;
    bool holding = false; // posix's standing hold is ours
};

Lent& lent() {
    static Lent state = [] {
        Lent l;
        l.rule.toCome.reserve(1024);
        return l;
    }();
    return state;
}

void sleepUntil(double when) {
    while (!posix::stopRequested()) {
        const double left = when - posix::monotonicNow();
        if (left <= 0) return;
        linuxdesk::sleepPrecisely(static_cast<std::uint32_t>(left * 1e6) + 1);
    }
}

bool lacks(char32_t character) { return !characters().contains(character); }

// One upload of everything bound, which the compositor must have taken, and
// Xwayland too when it is watched, before the first key of the batch.
bool publish() {
    Lent& l = lent();
    for (std::size_t i = 0; i < l.rule.places.size(); ++i) {
        const char32_t character = l.rule.places[i].character;
        l.levels[i] = character == 0 ? XKB_KEY_NoSymbol : linuxdesk::keysymToBind(character);
    }
    writeKeymap(layoutKeymap(), l.levels, l.text);
    if (!l.holding) posix::holdStanding(); // the layout must come back
    l.holding = true;
    expectXwaylandKeymap();
    if (!uploadKeymap(l.text) || !roundTrip()) {
        platform::explain("the keymap with the text's characters could not be sent");
        return false;
    }
    awaitXwaylandKeymap(xwaylandAtMost);
    return true;
}

bool bindWanted() {
    Lent& l = lent();
    if (linuxdesk::bindNow(l.rule, l.wanted, posix::monotonicNow()) == 0) return false;
    if (publish()) return true;
    linuxdesk::undoBatch(l.rule);
    return false;
}

} // namespace

// Whatever was bound went with the old layout or connection: nothing is left
// to put back.
void startBorrowing() {
    Lent& l = lent();
    if (l.holding) posix::releaseStanding(nullptr);
    l.holding = false;
    const std::size_t places = levelsPerKey * layoutKeymap().spares.size();
    linuxdesk::resetPlaces(l.rule, places);
    l.rule.gather = std::max<std::size_t>(1, places / 8);
    l.levels.assign(places, XKB_KEY_NoSymbol);
    l.text.reserve(layoutKeymap().layout.size() + 64 * places);
    l.wanted.reserve(places);
}

bool prepareBorrowing(std::u32string_view text) {
    Lent& l = lent();
    linuxdesk::beginText(l.rule, text);
    const std::size_t free = linuxdesk::placesFreeAt(l.rule, posix::monotonicNow());
    linuxdesk::collectWanted(l.rule, 0, text, lacks, free, l.wanted);
    return l.wanted.empty() || bindWanted();
}

std::optional<BorrowedKey> borrowedKey(char32_t character, std::u32string_view rest) {
    Lent& l = lent();
    std::optional<std::size_t> place = linuxdesk::placeOf(l.rule, character);
    if (!place) {
        std::size_t free = linuxdesk::placesFreeAt(l.rule, posix::monotonicNow());
        if (free == 0) {
            // Every place was pressed too recently: wait until enough of them
            // may be bound for a batch worth an upload.
            linuxdesk::collectWanted(l.rule, character, rest, lacks, l.rule.gather, l.wanted);
            const std::optional<double> when =
                linuxdesk::reusableAt(l.rule, l.wanted.size(), posix::monotonicNow());
            if (!when) return std::nullopt; // no spare key at all
            sleepUntil(*when);
            if (posix::stopRequested()) return std::nullopt;
            free = linuxdesk::placesFreeAt(l.rule, posix::monotonicNow());
        }
        linuxdesk::collectWanted(l.rule, character, rest, lacks, std::max<std::size_t>(free, 1),
                                 l.wanted);
        if (!bindWanted()) return std::nullopt;
        place = linuxdesk::placeOf(l.rule, character);
        if (!place) return std::nullopt;
    }
    const SpareKey& spare = layoutKeymap().spares[*place / levelsPerKey];
    return BorrowedKey{spare.code, *place % levelsPerKey == 1 ? masks().shift : 0, *place};
}

void noteBorrowedPress(std::size_t place) {
    linuxdesk::notePress(lent().rule, place, posix::monotonicNow());
}

void endBorrowing() { linuxdesk::endText(lent().rule); }

bool giveBackPlaces(bool wait) {
    Lent& l = lent();
    if (linuxdesk::anyBound(l.rule)) {
        const double now = posix::monotonicNow();
        const double at = wait ? linuxdesk::endingAt(l.rule, now, posix::stopRequested())
                               : linuxdesk::mayGoBackAt(l.rule);
        const double left = at - now;
        if (left > 0 && !wait) return false;
        linuxdesk::sleepThrough(left);
        if (!uploadKeymap(layoutKeymap().layout)) return false;
        linuxdesk::releaseAll(l.rule);
    }
    l.holding = false;
    return true;
}

} // namespace kestrum::wayland
