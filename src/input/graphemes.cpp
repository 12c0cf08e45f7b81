#include "input/graphemes.h"

#include "core/text.h"

#include <utf8proc.h>

namespace kestrum {

// A break between two code points is decided when the second is read, and
// the state then already counts it: the next cluster's first code point is
// not read against the one before it again.
std::string_view nextCluster(ClusterCursor& cursor) {
    const std::string_view text = cursor.text;
    const std::size_t start = cursor.at;
    if (start >= text.size()) return {};
    DecodedPoint previous = decodeUtf8(text, start);
    std::size_t end = start + previous.length;
    while (end < text.size()) {
        const DecodedPoint next = decodeUtf8(text, end);
        if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous.codePoint),
                                             static_cast<utf8proc_int32_t>(next.codePoint),
                                             &cursor.state)) {
            break;
        }
        previous = next;
        end += next.length;
    }
    cursor.at = end;
    return text.substr(start, end - start);
}

std::size_t encodeUtf16(std::string_view bytes, std::size_t& at, std::span<char16_t> units) {
    std::size_t count = 0;
    while (at < bytes.size()) {
        const DecodedPoint point = decodeUtf8(bytes, at);
        if (point.codePoint < 0x10000) {
            if (count + 1 > units.size()) break;
            units[count++] = static_cast<char16_t>(point.codePoint);
        } else {
            if (count + 2 > units.size()) break;
            const char32_t offset = point.codePoint - 0x10000;
            units[count++] = static_cast<char16_t>(0xD800 + (offset >> 10));
            units[count++] = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
        }
        at += point.length;
    }
    return count;
}

} // namespace kestrum
