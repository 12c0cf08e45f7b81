#include "platform/linux/characters.h"

#include <xkbcommon/xkbcommon.h>

namespace kestrum::linuxdesk {
namespace {

bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool isKeypad(std::uint32_t keysym) {
    return keysym >= XKB_KEY_KP_Space && keysym <= XKB_KEY_KP_Equal;
}

} // namespace

char32_t nextCodePoint(const char16_t* units, std::size_t count, std::size_t& at) {
    const char32_t unit = units[at++];
    if (isHighSurrogate(unit) && at < count && isLowSurrogate(units[at])) {
        const char32_t low = units[at++];
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    return isHighSurrogate(unit) || isLowSurrogate(unit) ? 0xFFFD : unit;
}

void decodeUnits(const char16_t* units, std::size_t count, std::u32string& points) {
    points.clear();
    for (std::size_t at = 0; at < count;) points.push_back(nextCodePoint(units, count, at));
}

std::string utf8Of(std::u16string_view units) {
    std::string out;
    out.reserve(units.size() * 3);
    for (std::size_t at = 0; at < units.size();) {
        const char32_t point = nextCodePoint(units.data(), units.size(), at);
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

std::uint32_t keysymToBind(char32_t character) {
    switch (character) {
    case U'\b': return XKB_KEY_BackSpace;
    case U'\t': return XKB_KEY_Tab;
    case U'\n':
    case U'\r': return XKB_KEY_Return;
    case 0x1B: return XKB_KEY_Escape;
    case 0x7F: return XKB_KEY_Delete;
    default: break;
    }
    if ((character >= 0x20 && character <= 0x7E) || (character >= 0xA0 && character <= 0xFF)) {
        return character;
    }
    return 0x01000000 + character;
}

// The Clear key's vertical tab is no way to type one.
char32_t characterOf(std::uint32_t keysym) {
    if (isKeypad(keysym) || keysym == XKB_KEY_Clear) return 0;
    const char32_t character = xkb_keysym_to_utf32(keysym);
    return asTyped(character);
}

char32_t asTyped(char32_t character) { return character == U'\n' ? U'\r' : character; }

} // namespace kestrum::linuxdesk
