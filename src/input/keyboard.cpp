#include "input/keyboard.h"

#include "input/graphemes.h"
#include "input/post.h"

#include <array>

namespace kestrum {
namespace {

constexpr std::uint16_t returnKey = 36;
constexpr std::uint16_t tabKey = 48;
// Typed characters ride on key 0; the event's Unicode string is what counts.
constexpr std::uint16_t unicodeKey = 0;
constexpr std::uint32_t afterCluster = 3000;
// The window server cuts a key event's Unicode string short after about 20
// units, so a longer character goes out as several key strokes.
constexpr std::size_t unitsPerEvent = 20;
// How much of the text the backend hears of at a time, in UTF-16 units:
// all of a usual text at once, and a long one in stretches, so that what a
// text costs beyond its own line stays the same however long it is.
constexpr std::size_t unitsPrepared = 4096;

// A modifier key goes down with the press only when all of its bits are
// asked for and it is not the pressed key itself.
bool takesPart(const ModifierKey& row, std::uint16_t keyCode, std::uint64_t flags) {
    return (flags & row.mask) == row.mask && row.keyCode != keyCode;
}

// The key goes up even when its press was not posted, so that it is never
// left down.
bool strokeKey(const Agent& agent, std::uint16_t keyCode) {
    const bool down = keyboard(agent, keyCode, true, 0);
    return keyboard(agent, keyCode, false, 0) && down;
}

bool unicodeKeyEvent(const Agent& agent, std::u16string_view units, bool down) {
    const platform::EventServices& events = agent.platform->events;
    platform::Event* event = events.createKeyboardEvent(agent.source, unicodeKey, down);
    if (event != nullptr) {
        events.setFlags(event, 0);
        events.setUnicodeString(event, units.data(), units.size());
    }
    return postOnce(agent, event);
}

bool isLineBreak(std::string_view cluster) {
    return cluster == "\n" || cluster == "\r\n" || cluster == "\r";
}

// True when the whole character was typed. A piece whose press was not
// posted still has its release posted, and the rest of the character is
// left out: half a character is not typed either.
bool typeCluster(const Agent& agent, std::string_view cluster) {
    if (isLineBreak(cluster)) return strokeKey(agent, returnKey);
    if (cluster == "\t") return strokeKey(agent, tabKey);
    std::array<char16_t, unitsPerEvent> piece;
    for (std::size_t at = 0; at < cluster.size();) {
        const std::u16string_view units(piece.data(), encodeUtf16(cluster, at, piece));
        const bool down = unicodeKeyEvent(agent, units, true);
        if (!unicodeKeyEvent(agent, units, false) || !down) return false;
    }
    return true;
}

// The backend hears of the text from the cursor on, as the units its key
// events will carry: whole characters as long as they fit, or the start of
// one that alone does not. Answers where the stretch ends in the text.
std::size_t prepareFrom(const Agent& agent, ClusterCursor cursor) {
    std::array<char16_t, unitsPrepared> units;
    std::size_t count = 0;
    std::size_t end = cursor.at;
    for (;;) {
        const std::string_view cluster = nextCluster(cursor);
        if (cluster.empty()) break;
        std::size_t at = 0;
        const std::size_t added =
            encodeUtf16(cluster, at, std::span(units).subspan(count));
        if (at < cluster.size() && count > 0) break; // it starts the next stretch
        count += added;
        end = cursor.at - cluster.size() + at;
        if (at < cluster.size()) break;
    }
    agent.platform->events.prepareText(units.data(), count);
    return end;
}

} // namespace

bool keyboard(const Agent& agent, std::uint16_t keyCode, bool down, std::uint64_t flags) {
    const platform::EventServices& events = agent.platform->events;
    platform::Event* event = events.createKeyboardEvent(agent.source, keyCode, down);
    if (event != nullptr) events.setFlags(event, flags);
    return postOnce(agent, event);
}

bool press(const Agent& agent, std::uint16_t keyCode, std::uint64_t flags) {
    // Each modifier goes down carrying the bits held so far, its own
    // included, and comes up without its own bit; the held mask changes even
    // when an event could not be made, so the later events stay the same.
    // A stop while the modifiers go down presses no more of them and skips
    // the key; from the key's press on, every event left is a release owed.
    holdStops(agent);
    std::uint64_t held = 0;
    bool posted = true;
    std::array<ModifierKey, std::tuple_size_v<ModifierTable>> pressed;
    std::size_t pressedCount = 0;
    for (const ModifierKey& row : agent.modifiers) {
        if (!takesPart(row, keyCode, flags)) continue;
        held |= row.mask;
        posted &= keyboard(agent, row.keyCode, true, held);
        pressed[pressedCount++] = row;
        if (stopRequested(agent)) break;
    }
    if (!stopRequested(agent)) {
        posted &= keyboard(agent, keyCode, true, flags);
        posted &= keyboard(agent, keyCode, false, flags);
    }
    while (pressedCount > 0) {
        const ModifierKey& row = pressed[--pressedCount];
        held &= ~row.mask;
        posted &= keyboard(agent, row.keyCode, false, held);
    }
    releaseStops(agent);
    return posted;
}

// A typed character holds nothing once its events are posted, but on Linux
// the keymap may hold characters bound for the text: a stop waits for the
// character it came in, and the text ends there. The text is walked where
// it stands, one character at a time, so typing it costs no memory that
// grows with its length.
std::size_t typeText(const Agent& agent, std::string_view text) {
    holdStops(agent);
    ClusterCursor cursor{text};
    std::size_t prepared = 0; // how far into the text the backend has heard
    std::size_t failedAt = 0;
    for (std::size_t number = 1;; ++number) {
        const ClusterCursor before = cursor;
        const std::string_view cluster = nextCluster(cursor);
        if (cluster.empty()) break;
        if (cursor.at > prepared) prepared = prepareFrom(agent, before);
        if (!typeCluster(agent, cluster)) {
            failedAt = number;
            break;
        }
        if (pauseUntilStop(agent, afterCluster)) break;
    }
    releaseStops(agent);
    return failedAt;
}

} // namespace kestrum
