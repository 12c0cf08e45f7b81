// The one rule for lending places of a keymap to characters the layout lacks,
// the same on every Linux desktop. A place is whatever the desktop can bind
// a character to and press: a level of a keycode that carries nothing of its
// own, in one group or another. The desktop lists its places, best first,
// and asks the rule, handing it the time, which place holds which
// character, which places a character may be bound to now, how long to wait
// when none may, and when the layout may come back.
//
// Clients fetch a changed keymap lazily: an X client translates a key press
// with the keymap it fetches when it gets round to the press, which on a
// busy machine or in a slow application is well after the press. So a
// place that has been pressed keeps its character until the client has
// translated the press, and the layout itself comes back only once every
// press has been. A client that says when it has handled the events sent
// to it (an X client that answers pings) is asked, and waited for as long as
// it keeps answering; for any other, a press is taken as translated a while
// (`reuseAfter`) after it was made.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrum::linuxdesk {

inline constexpr double neverPressed = -std::numeric_limits<double>::infinity();

struct Place {
    char32_t character = 0;          // bound there; 0 while the place is free
    double pressedAt = neverPressed; // its latest press, whatever it carried
    bool usable = true;              // the desktop can press it as things stand
};

// A place whose character a batch changed, and what it held before.
struct Change {
    std::size_t place = 0;
    char32_t before = 0;
};

struct Borrowing {
    // How long a pressed place keeps its character, in seconds, when the
    // client does not say when it has translated the press.
    double reuseAfter = 1.0;
    // Whether the client says so; then a press is translated once the
    // client has said it has handled everything sent before a moment after
    // the press (`translatedUpTo`). A client that lags still answers, if
    // late, so it is waited for while it does: only once `patience` has
    // passed since the press and since its latest answer (`heardAt`) is it
    // taken to be gone. Presses before `confirmedFrom` (made while another
    // client had the keys) are judged by time.
    bool confirmed = false;
    double confirmedFrom = 0;
    double translatedUpTo = neverPressed;
    double heardAt = neverPressed;
    double patience = 5.0;
    // How many places a wait gathers at least, when the characters still
    // wanted are as many: a text of many new characters then changes the
    // keymap a batch at a time rather than one place at a time.
    std::size_t gather = 1;
    std::vector<Place> places;
    // The text being typed: how many more times each of its characters is
    // to be typed, sorted by character.
    std::vector<std::pair<char32_t, std::size_t>> toCome;
    // The latest batch.
    std::vector<Change> changes;
    std::vector<double> scratch;
};

// A new keymap: `count` places, every one free and never pressed. Storage is
// kept, so that a later reset of no more places allocates nothing.
void resetPlaces(Borrowing& borrowing, std::size_t count);

std::optional<std::size_t> placeOf(const Borrowing& borrowing, char32_t character);
bool anyBound(const Borrowing& borrowing);

// The text about to be typed, and its end.
void beginText(Borrowing& borrowing, std::u32string_view text);
void endText(Borrowing& borrowing);

// How many places a character may be bound to now.
std::size_t placesFreeAt(const Borrowing& borrowing, double now);

// Binds as many of the wanted characters, in order, as places may be had
// now: free usable places first, in the desktop's order; then usable places
// last pressed at least `reuseAfter` ago, those whose character the text
// does not need again before those it does, each the least recently pressed
// first. A place pressed less than `reuseAfter` ago is never taken. Returns
// how many were bound; `changes` lists them.
std::size_t bindNow(Borrowing& borrowing, const std::vector<char32_t>& wanted, double now);

// Puts back what the latest batch changed (the desktop could not make it).
void undoBatch(Borrowing& borrowing);

// When `count` places (or every usable place, when there are fewer) may be
// bound at the earliest: now, if they may already; none when no place is
// usable at all.
std::optional<double> reusableAt(Borrowing& borrowing, std::size_t count, double now);

void notePress(Borrowing& borrowing, std::size_t place, double now);

// Another client gets the keys from now on: whether it says when it has
// handled them. Presses made before are judged by time.
void noteClient(Borrowing& borrowing, bool confirms, double now);

// The client, not known to say so when it got the keys, has said so: what it
// says judges every press made since then.
void noteClientConfirms(Borrowing& borrowing);

// When the layout may come back: once the press of every place that holds a
// character is translated; at once when none was pressed.
double mayGoBackAt(const Borrowing& borrowing);

// How long an agent that a stop signal ends may still wait for its clients:
// whoever sends a stop wants the agent gone, and the layout back, at once.
inline constexpr double stopPatience = 0.3;

// When an agent that is ending gives the layout back: as an idle one does,
// once the last press is translated, so that a client that lags still
// translates the text's last keys; when a stop ends it, `stopPatience` after
// `now` at the latest.
double endingAt(const Borrowing& borrowing, double now, bool stopping);

// The layout is back: every place free, and the presses forgotten.
void releaseAll(Borrowing& borrowing);

// Another client took the place: it holds nothing of ours any more.
void forgetPlace(Borrowing& borrowing, std::size_t place);

// The characters of `rest` (and `first` before them) that `lacks` says the
// layout cannot type and that no place holds, each once, in order, at most
// `most` of them; written over `wanted`.
template <typename Lacks>
void collectWanted(const Borrowing& borrowing, char32_t first, std::u32string_view rest,
                   Lacks lacks, std::size_t most, std::vector<char32_t>& wanted) {
    wanted.clear();
    const auto consider = [&](char32_t character) {
        for (const char32_t already : wanted) {
            if (already == character) return;
        }
        if (lacks(character) && !placeOf(borrowing, character)) wanted.push_back(character);
    };
    if (first != 0) consider(first);
    for (std::size_t i = 0; i < rest.size() && wanted.size() < most; ++i) consider(rest[i]);
}

} // namespace kestrum::linuxdesk
