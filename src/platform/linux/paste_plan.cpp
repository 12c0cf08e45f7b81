#include "platform/linux/paste_plan.h"

#include <algorithm>
#include <array>

namespace kestrum::linuxdesk {
namespace {

// evdev codes (the kernel's input-event-codes.h).
constexpr std::uint16_t keyLeftControl = 29, keyLeftShift = 42, keyV = 47, keyInsert = 110;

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

bool isHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code point at `at` and how many units it takes.
std::pair<char32_t, std::size_t> pointAt(std::u16string_view text, std::size_t at) {
    const char16_t unit = text[at];
    if (isHigh(unit) && at + 1 < text.size() && isLow(text[at + 1])) {
        return {0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[at + 1] - 0xDC00), 2};
    }
    if (isHigh(unit) || isLow(unit)) return {0xFFFD, 1};
    return {unit, 1};
}

bool typedByItsKey(char32_t point) { return point == U'\n' || point == U'\r' || point == U'\t'; }

} // namespace

std::size_t pasteRunEnd(std::u16string_view text, std::size_t from, std::size_t to,
                        bool (*onLayout)(char32_t, void*), void* context) {
    std::size_t end = std::min(std::max(from, to), text.size());
    for (;;) {
        while (end < text.size()) {
            const auto [point, length] = pointAt(text, end);
            if (typedByItsKey(point) || onLayout(point, context)) break;
            end += length;
        }
        // A short stretch of layout characters, then more that it lacks.
        std::size_t probe = end;
        bool lacking = false;
        for (std::size_t stretch = 0; probe < text.size() && stretch <= pasteMergeGap; ++stretch) {
            const auto [point, length] = pointAt(text, probe);
            if (typedByItsKey(point)) break;
            if (!onLayout(point, context)) {
                lacking = true;
                break;
            }
            probe += length;
        }
        if (!lacking) return end;
        end = probe;
    }
}

bool allOnLayout(std::u16string_view units, bool (*onLayout)(char32_t, void*), void* context) {
    for (std::size_t at = 0; at < units.size();) {
        const auto [point, length] = pointAt(units, at);
        if (!onLayout(point, context)) return false;
        at += length;
    }
    return true;
}

std::string utf8Of(std::u16string_view units) {
    std::string out;
    out.reserve(units.size() * 3);
    for (std::size_t at = 0; at < units.size();) {
        const auto [point, length] = pointAt(units, at);
        at += length;
        if (point < 0x80) {
            out += static_cast<char>(point);
        } else if (point < 0x800) {
            out += static_cast<char>(0xC0 | (point >> 6));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            out += static_cast<char>(0xE0 | (point >> 12));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (point >> 18));
            out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return out;
}

std::span<const Chord> pasteChords() { return chords; }

std::span<const Chord> pasteChordsWithPrimary() { return chordsWithPrimary; }

std::size_t firstChordToTry(std::optional<std::size_t> workedLast) {
    return workedLast && *workedLast < chords.size() ? *workedLast : 0;
}

std::span<const std::string_view> textFormats() { return formats; }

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
