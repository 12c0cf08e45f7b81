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

void strokeKey(const Agent& agent, std::uint16_t keyCode) {
    keyboard(agent, keyCode, true, 0);
    keyboard(agent, keyCode, false, 0);
}

void unicodeKeyEvent(const Agent& agent, std::u16string_view units, bool down) {
    const platform::EventServices& events = agent.platform->events;
    platform::Event* event = events.createKeyboardEvent(agent.source, unicodeKey, down);
    if (event == nullptr) return;
    events.setFlags(event, 0);
    events.setUnicodeString(event, units.data(), units.size());
    postOnce(agent, event);
}

bool isLineBreak(const std::u32string& cluster) {
    return cluster == U"\n" || cluster == U"\r\n" || cluster == U"\r";
}

void typeCluster(const Agent& agent, const std::u32string& cluster) {
    if (isLineBreak(cluster)) {
        strokeKey(agent, returnKey);
    } else if (cluster == U"\t") {
        strokeKey(agent, tabKey);
    } else {
        const std::u16string units = utf16Units(cluster);
        for (const std::u16string_view piece : unitPieces(units, unitsPerEvent)) {
            unicodeKeyEvent(agent, piece, true);
            unicodeKeyEvent(agent, piece, false);
        }
    }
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

void keyboard(const Agent& agent, std::uint16_t keyCode, bool down, std::uint64_t flags) {
    const platform::EventServices& events = agent.platform->events;
    platform::Event* event = events.createKeyboardEvent(agent.source, keyCode, down);
    if (event == nullptr) return;
    events.setFlags(event, flags);
    postOnce(agent, event);
}

void press(const Agent& agent, std::uint16_t keyCode, std::uint64_t flags) {
    // Each modifier goes down carrying the bits held so far, its own
    // included, and comes up without its own bit; the held mask changes even
    // when an event could not be made, so the later events stay the same.
    // A stop while the modifiers go down presses no more of them and skips
    // the key; from the key's press on, every event left is a release owed.
    holdStops(agent);
    std::uint64_t held = 0;
    std::vector<ModifierKey> pressed;
    for (const ModifierKey& row : agent.modifiers) {
        if (!takesPart(row, keyCode, flags)) continue;
        held |= row.mask;
        keyboard(agent, row.keyCode, true, held);
        pressed.push_back(row);
        if (stopRequested(agent)) break;
    }
    if (!stopRequested(agent)) {
        keyboard(agent, keyCode, true, flags);
        keyboard(agent, keyCode, false, flags);
    }
    for (auto row = pressed.rbegin(); row != pressed.rend(); ++row) {
        held &= ~row->mask;
        keyboard(agent, row->keyCode, false, held);
    }
    releaseStops(agent);
}

// A typed character holds nothing once its events are posted, but on Linux
// the keymap may hold characters bound for the text: a stop waits for the
// character it came in, and the text ends there.
void typeText(const Agent& agent, std::string_view text) {
    const std::vector<std::u32string> clusters = graphemeClusters(text);
    holdStops(agent);
    prepareText(agent, clusters);
    for (const std::u32string& cluster : clusters) {
        typeCluster(agent, cluster);
        if (pauseUntilStop(agent, afterCluster)) break;
    }
    releaseStops(agent);
}

} // namespace kestrum
