#include "input/keyboard.h"

#include "input/graphemes.h"
#include "input/post.h"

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
    std::uint64_t held = 0;
    for (const ModifierKey& row : agent.modifiers) {
        if (!takesPart(row, keyCode, flags)) continue;
        held |= row.mask;
        keyboard(agent, row.keyCode, true, held);
    }
    keyboard(agent, keyCode, true, flags);
    keyboard(agent, keyCode, false, flags);
    for (auto row = agent.modifiers.rbegin(); row != agent.modifiers.rend(); ++row) {
        if (!takesPart(*row, keyCode, flags)) continue;
        held &= ~row->mask;
        keyboard(agent, row->keyCode, false, held);
    }
}

void typeText(const Agent& agent, const std::string& text) {
    for (const std::u32string& cluster : graphemeClusters(text)) {
        typeCluster(agent, cluster);
        pause(agent, afterCluster);
    }
}

} // namespace kestrum
