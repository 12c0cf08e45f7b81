#include "input/keyboard.h"

#include "input/graphemes.h"
#include "input/post.h"

#include <vector>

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

bool isLineBreak(const std::u32string& cluster) {
    return cluster == U"\n" || cluster == U"\r\n" || cluster == U"\r";
}

// True when the whole character was typed. A piece whose press was not
// posted still has its release posted, and the rest of the character is
// left out: half a character is not typed either.
bool typeCluster(const Agent& agent, const std::u32string& cluster) {
    if (isLineBreak(cluster)) return strokeKey(agent, returnKey);
    if (cluster == U"\t") return strokeKey(agent, tabKey);
    const std::u16string units = utf16Units(cluster);
    for (const std::u16string_view piece : unitPieces(units, unitsPerEvent)) {
        const bool down = unicodeKeyEvent(agent, piece, true);
        if (!unicodeKeyEvent(agent, piece, false) || !down) return false;
    }
    return true;
}

// The backend sees the whole text before its first key, as the units its
// key events will carry.
void prepareText(const Agent& agent, const std::vector<std::u32string>& clusters) {
    if (clusters.empty()) return;
    std::u16string units;
    for (const std::u32string& cluster : clusters) units += utf16Units(cluster);
    agent.platform->events.prepareText(units.data(), units.size());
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
    std::vector<ModifierKey> pressed;
    for (const ModifierKey& row : agent.modifiers) {
        if (!takesPart(row, keyCode, flags)) continue;
        held |= row.mask;
        posted &= keyboard(agent, row.keyCode, true, held);
        pressed.push_back(row);
        if (stopRequested(agent)) break;
    }
    if (!stopRequested(agent)) {
        posted &= keyboard(agent, keyCode, true, flags);
        posted &= keyboard(agent, keyCode, false, flags);
    }
    for (auto row = pressed.rbegin(); row != pressed.rend(); ++row) {
        held &= ~row->mask;
        posted &= keyboard(agent, row->keyCode, false, held);
    }
    releaseStops(agent);
    return posted;
}

// A typed character holds nothing once its events are posted, but on Linux
// the keymap may hold characters bound for the text: a stop waits for the
// character it came in, and the text ends there.
std::size_t typeText(const Agent& agent, std::string_view text) {
    const std::vector<std::u32string> clusters = graphemeClusters(text);
    holdStops(agent);
    prepareText(agent, clusters);
    std::size_t failedAt = 0;
    for (std::size_t at = 0; at < clusters.size(); ++at) {
        if (!typeCluster(agent, clusters[at])) {
            failedAt = at + 1;
            break;
        }
        if (pauseUntilStop(agent, afterCluster)) break;
    }
    releaseStops(agent);
    return failedAt;
}

} // namespace kestrum
