#include "platform/linux/borrowing.h"

#include <algorithm>

namespace kestrum::linuxdesk {
namespace {

// When a press is translated, as far as can be told: a client that says so
// has said so (or has been silent too long to be waited for); for any
// other, a while after it.
double translatedAt(const Borrowing& b, double pressedAt) {
    if (!b.confirmed || pressedAt < b.confirmedFrom) return pressedAt + b.reuseAfter;
    if (pressedAt < b.translatedUpTo) return neverPressed;
    return std::max(pressedAt, b.heardAt) + b.patience;
}

// The same sum as reusableAt's, so that a wait until then always ends with
// the place free.
double reusableFrom(const Borrowing& b, const Place& place) {
    return place.character == 0 ? neverPressed : translatedAt(b, place.pressedAt);
}

bool isReusable(const Borrowing& b, const Place& place, double now) {
    return place.usable && reusableFrom(b, place) <= now;
}

// The text's count of the character, found without a search through the text.
template <typename Entries>
auto* toComeOf(Entries& toCome, char32_t character) {
    const auto found = std::lower_bound(
        toCome.begin(), toCome.end(), character,
        [](const std::pair<char32_t, std::size_t>& entry, char32_t c) { return entry.first < c; });
    return found != toCome.end() && found->first == character ? &*found : nullptr;
}

bool neededAgain(const Borrowing& b, char32_t character) {
    const auto* entry = toComeOf(b.toCome, character);
    return entry != nullptr && entry->second > 0;
}

// The best place to take now, or none: free places in the desktop's order,
// then the least recently pressed of those the text no longer needs, then
// of those it does.
std::optional<std::size_t> bestPlace(const Borrowing& b, double now) {
    std::optional<std::size_t> best;
    bool bestNeeded = true;
    for (std::size_t i = 0; i < b.places.size(); ++i) {
        const Place& place = b.places[i];
        if (!isReusable(b, place, now)) continue;
        if (place.character == 0) return i;
        const bool needed = neededAgain(b, place.character);
        const bool better = !best || (bestNeeded && !needed) ||
                            (bestNeeded == needed && place.pressedAt < b.places[*best].pressedAt);
        if (better) {
            best = i;
            bestNeeded = needed;
        }
    }
    return best;
}

} // namespace

void resetPlaces(Borrowing& b, std::size_t count) {
    b.places.assign(count, Place{});
    b.changes.clear();
}

std::optional<std::size_t> placeOf(const Borrowing& b, char32_t character) {
    for (std::size_t i = 0; i < b.places.size(); ++i) {
        if (b.places[i].character == character) return i;
    }
    return std::nullopt;
}

bool anyBound(const Borrowing& b) {
    return std::any_of(b.places.begin(), b.places.end(),
                       [](const Place& place) { return place.character != 0; });
}

void beginText(Borrowing& b, std::u32string_view text) {
    b.toCome.clear();
    for (const char32_t character : text) b.toCome.emplace_back(character, 1);
    std::sort(b.toCome.begin(), b.toCome.end());
    // Equal characters become one entry with their count.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < b.toCome.size(); ++i) {
        if (kept > 0 && b.toCome[kept - 1].first == b.toCome[i].first) {
            ++b.toCome[kept - 1].second;
        } else {
            b.toCome[kept++] = b.toCome[i];
        }
    }
    b.toCome.resize(kept);
}

void endText(Borrowing& b) { b.toCome.clear(); }

std::size_t placesFreeAt(const Borrowing& b, double now) {
    return static_cast<std::size_t>(
        std::count_if(b.places.begin(), b.places.end(),
                      [&](const Place& place) { return isReusable(b, place, now); }));
}

std::size_t bindNow(Borrowing& b, const std::vector<char32_t>& wanted, double now) {
    b.changes.clear();
    for (const char32_t character : wanted) {
        const std::optional<std::size_t> place = bestPlace(b, now);
        if (!place) break;
        b.changes.push_back({*place, b.places[*place].character});
        b.places[*place].character = character;
        // Bound anew, the place is not to be taken again within this batch.
        b.places[*place].usable = false;
    }
    for (const Change& change : b.changes) b.places[change.place].usable = true;
    return b.changes.size();
}

void undoBatch(Borrowing& b) {
    for (const Change& change : b.changes) b.places[change.place].character = change.before;
    b.changes.clear();
}

std::optional<double> reusableAt(Borrowing& b, std::size_t count, double now) {
    b.scratch.clear();
    for (const Place& place : b.places) {
        if (!place.usable) continue;
        b.scratch.push_back(std::max(now, reusableFrom(b, place)));
    }
    if (b.scratch.empty()) return std::nullopt;
    count = std::clamp<std::size_t>(count, 1, b.scratch.size());
    const auto nth = b.scratch.begin() + static_cast<std::ptrdiff_t>(count - 1);
    std::nth_element(b.scratch.begin(), nth, b.scratch.end());
    return *nth;
}

void notePress(Borrowing& b, std::size_t place, double now) {
    Place& pressed = b.places[place];
    pressed.pressedAt = now;
    auto* entry = toComeOf(b.toCome, pressed.character);
    if (entry != nullptr && entry->second > 0) --entry->second;
}

void noteClient(Borrowing& b, bool confirms, double now) {
    b.confirmed = confirms;
    b.confirmedFrom = now;
    b.translatedUpTo = neverPressed;
    b.heardAt = neverPressed;
}

void noteClientConfirms(Borrowing& b) { b.confirmed = true; }

// Going back is binding every place to nothing.
double mayGoBackAt(const Borrowing& b) {
    double at = neverPressed;
    for (const Place& place : b.places) at = std::max(at, reusableFrom(b, place));
    return at;
}

double endingAt(const Borrowing& b, double now, bool stopping) {
    const double at = mayGoBackAt(b);
    return stopping ? std::min(at, now + stopPatience) : at;
}

void releaseAll(Borrowing& b) {
    for (Place& place : b.places) place = Place{.usable = place.usable};
    b.changes.clear();
}

void forgetPlace(Borrowing& b, std::size_t place) { b.places[place].character = 0; }

} // namespace kestrum::linuxdesk
