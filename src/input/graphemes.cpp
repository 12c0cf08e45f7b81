#include "input/graphemes.h"

#include <utf8proc.h>

#include <algorithm>

namespace kestrum {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The code point at the start of the bytes and how many bytes it took; an
// ill-formed byte stands for U+FFFD on its own.
std::pair<char32_t, std::size_t> decodeOne(std::string_view bytes) {
    utf8proc_int32_t codePoint = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data()),
                         static_cast<utf8proc_ssize_t>(bytes.size()), &codePoint);
    if (length <= 0) return {replacementCharacter, 1};
    return {static_cast<char32_t>(codePoint), static_cast<std::size_t>(length)};
}

} // namespace

std::vector<std::u32string> graphemeClusters(std::string_view text) {
    std::vector<std::u32string> clusters;
    // The break state carries what a pair of code points alone cannot show:
    // emoji joined by zero-width joiners, and pairs of regional indicators.
    utf8proc_int32_t state = 0;
    char32_t previous = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto [codePoint, length] = decodeOne(text.substr(at));
        if (clusters.empty() ||
            utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                             static_cast<utf8proc_int32_t>(codePoint), &state))
            clusters.emplace_back();
        clusters.back().push_back(codePoint);
        previous = codePoint;
        at += length;
    }
    return clusters;
}

std::u16string utf16Units(std::u32string_view codePoints) {
    std::u16string units;
    units.reserve(codePoints.size());
    for (const char32_t codePoint : codePoints) {
        if (codePoint < 0x10000) {
            units.push_back(static_cast<char16_t>(codePoint));
        } else {
            const char32_t offset = codePoint - 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
        }
    }
    return units;
}

std::vector<std::u16string_view> unitPieces(std::u16string_view units, std::size_t maxUnits) {
    std::vector<std::u16string_view> pieces;
    for (std::size_t start = 0; start < units.size();) {
        std::size_t end = std::min(start + maxUnits, units.size());
        if (end < units.size() && end - start > 1 && isHighSurrogate(units[end - 1])) --end;
        pieces.push_back(units.substr(start, end - start));
        start = end;
    }
    return pieces;
}

} // namespace kestrum
