/*
 * Plans a paste. pasteRunEnd and allOnLayout walk UTF-16 text by code point and ask the caller's
 * onLayout, with its context, whether the layout types each one. Fixed tables give the key chords
 * that paste (with Shift+Insert first when the primary selection is wanted), the text formats, and
 * the selection targets that are requests rather than data, which formatsToSave drops.
 */
#include "platform/linux/paste_plan.h"

#include "platform/linux/characters.h"

#include <algorithm>
#include <array>

namespace kestrum::linuxdesk {
namespace {

// evdev codes (the kernel's input-event-codes.h).
constexpr std::uint16_t keyLeftControl = 29, keyLeftShift = 42, keyV = 47, keyInsert = 110;

// Control+Shift+V, then Control+V; the second field is how many of the keys the chord uses.
constexpr std::array<Chord, 2> chords = {{
    {{keyLeftControl, keyLeftShift, keyV}, 3},
    {{keyLeftControl, keyV}, 2},
}};

constexpr std::array<Chord, 3> chordsWithPrimary = {{
    {{keyLeftShift, keyInsert}, 2},
    chords[0],
    chords[1],
}};

constexpr std::array<std::string_view, 3> formats = {"text/plain;charset=utf-8", "UTF8_STRING",
                                                     "text/plain"};

constexpr std::array<std::string_view, 5> requestTargets = {"TARGETS", "TIMESTAMP", "MULTIPLE",
                                                            "SAVE_TARGETS", "DELETE"};

bool typedByItsKey(char32_t point) { return point == U'\n' || point == U'\r' || point == U'\t'; }

} // namespace

std::size_t pasteRunEnd(std::u16string_view text, std::size_t from, std::size_t to,
                        bool (*onLayout)(char32_t, void*), void* context) {
    // Starts at the later of `from` and `to`, clamped to the text's end.
    std::size_t end = std::min(std::max(from, to), text.size());
    for (;;) {
        // Stops before a character the layout types or before Tab, Return or a line feed.
        for (std::size_t next = end; end < text.size(); end = next) {
            const char32_t point = nextCodePoint(text.data(), text.size(), next);
            if (typedByItsKey(point) || onLayout(point, context)) break;
        }
        // A short stretch of layout characters, then more that it lacks.
        std::size_t probe = end;
        bool lacking = false;
        // Looks ahead at most pasteMergeGap + 1 characters: a lacking one found there absorbs the
        // short layout stretch before it. Example, with pasteMergeGap at least 1 and only 'a' on
        // the layout: "éaé" stops at 'a', the probe finds 'é' after it, scanning goes on and the
        // whole text becomes one run ending at 3.
        for (std::size_t stretch = 0, next = probe; probe < text.size() && stretch <= pasteMergeGap;
             ++stretch, probe = next) {
            const char32_t point = nextCodePoint(text.data(), text.size(), next);
            if (typedByItsKey(point)) break;
            if (!onLayout(point, context)) {
                lacking = true;
                break;
            }
        }
        // A break key, the text's end or a stretch longer than the gap ends the run before the
        // layout characters.
        if (!lacking) return end;
        end = probe;
    }
}

// Empty text gives true.
bool allOnLayout(std::u16string_view units, bool (*onLayout)(char32_t, void*), void* context) {
    for (std::size_t at = 0; at < units.size();) {
        if (!onLayout(nextCodePoint(units.data(), units.size(), at), context)) return false;
    }
    return true;
}

std::span<const Chord> pasteChords() { return chords; }

std::span<const Chord> pasteChordsWithPrimary() { return chordsWithPrimary; }

std::size_t firstChordToTry(std::optional<std::size_t> workedLast) {
    // Only indices below the two plain chords' count are kept, so 2 or none starts at 0.
    return workedLast && *workedLast < chords.size() ? *workedLast : 0;
}

std::span<const std::string_view> textFormats() { return formats; }

// Drops request targets and empty names and keeps only the first of any duplicate, in the offered
// order: {"TARGETS", "UTF8_STRING", "", "UTF8_STRING"} gives {"UTF8_STRING"}.
std::vector<std::string> formatsToSave(std::span<const std::string> offered) {
    std::vector<std::string> kept;
    for (const std::string& format : offered) {
        const bool request = std::find(requestTargets.begin(), requestTargets.end(), format) !=
                             requestTargets.end();
        if (request || format.empty()) continue;
        if (std::find(kept.begin(), kept.end(), format) == kept.end()) kept.push_back(format);
    }
    return kept;
}

} // namespace kestrum::linuxdesk
