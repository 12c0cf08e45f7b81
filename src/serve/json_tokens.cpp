#include "serve/json_tokens.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kestrum::json {
namespace {

// The bytes that stand for themselves in a string: all but the quote, the
// backslash and the control characters. The bytes of other characters need
// no look of their own: whether they are UTF-8 is for the text's readers.
constexpr std::array<bool, 256> plainBytes = [] {
    std::array<bool, 256> plain{};
    for (int byte = 0x20; byte < 256; ++byte) plain[byte] = byte != '"' && byte != '\\';
    return plain;
}();

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit that the four hexadecimal digits at `at` spell, or -1.
long hexUnit(const char* at, const char* end) {
    if (end - at < 4) return -1;
    long unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigit(at[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Checks the escape at the cursor (on its backslash) and steps over it. An
// escaped surrogate must be the first half of a pair whose second half is
// escaped right after it.
bool skipEscape(Cursor& c) {
    if (c.end - c.at < 2) return false;
    switch (c.at[1]) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        c.at += 2;
        return true;
    case 'u':
        break;
    default:
        return false;
    }
    const long unit = hexUnit(c.at + 2, c.end);
    if (unit < 0 || isLowSurrogate(unit)) return false;
    c.at += 6;
    if (!isHighSurrogate(unit)) return true;
    if (c.end - c.at < 2 || c.at[0] != '\\' || c.at[1] != 'u') return false;
    if (!isLowSurrogate(hexUnit(c.at + 2, c.end))) return false;
    c.at += 6;
    return true;
}

char* putUtf8(char* out, char32_t codePoint) {
    if (codePoint < 0x80) {
        *out++ = static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool digits(Cursor& c) {
    const char* start = c.at;
    while (c.at != c.end && isDigit(*c.at)) ++c.at;
    return c.at != start;
}

// An integer that 64 bits hold, signed when negative and unsigned otherwise,
// is that integer (so -0 is plain 0) converted to a double. False for one
// that does not fit.
bool integerValue(const char* begin, const char* end, double& value) {
    const bool negative = *begin == '-';
    std::uint64_t magnitude = 0;
    for (const char* at = begin + (negative ? 1 : 0); at != end; ++at) {
        const auto digit = static_cast<std::uint64_t>(*at - '0');
        if (magnitude > (UINT64_MAX - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    if (negative && magnitude > (std::uint64_t{1} << 63)) return false;
    value = static_cast<double>(magnitude);
    if (negative && magnitude != 0) value = -value;
    return true;
}

// Any other number, rounded correctly by strtod; the agent never leaves the
// C locale, so the decimal point is the full stop. strtod wants the number
// alone and ended by a zero byte, so it reads a copy.
double decimalValue(const char* begin, const char* end) {
    const auto size = static_cast<std::size_t>(end - begin);
    char shortCopy[64];
    if (size < sizeof shortCopy) {
        std::memcpy(shortCopy, begin, size);
        shortCopy[size] = '\0';
        return std::strtod(shortCopy, nullptr);
    }
    const std::string longCopy(begin, end);
    return std::strtod(longCopy.c_str(), nullptr);
}

} // namespace

bool takeWord(Cursor& c, std::string_view word) {
    if (static_cast<std::size_t>(c.end - c.at) < word.size() ||
        std::memcmp(c.at, word.data(), word.size()) != 0) {
        return false;
    }
    c.at += word.size();
    return true;
}

bool readText(Cursor& c, RawText& text) {
    text.begin = ++c.at;
    text.escaped = false;
    for (;;) {
        while (c.at != c.end && plainBytes[static_cast<unsigned char>(*c.at)]) ++c.at;
        if (c.at == c.end) return false;
        if (*c.at == '"') {
            text.end = c.at++;
            return true;
        }
        if (*c.at != '\\') return false; // a control character
        text.escaped = true;
        if (!skipEscape(c)) return false;
    }
}

char* decode(const char* from, const char* to, char* out) {
    while (from != to) {
        const void* slash = std::memchr(from, '\\', static_cast<std::size_t>(to - from));
        const char* plainEnd = slash ? static_cast<const char*>(slash) : to;
        std::memmove(out, from, static_cast<std::size_t>(plainEnd - from));
        out += plainEnd - from;
        from = plainEnd;
        if (from == to) break;
        const char kind = from[1];
        from += 2;
        switch (kind) {
        case 'b': *out++ = '\b'; break;
        case 'f': *out++ = '\f'; break;
        case 'n': *out++ = '\n'; break;
        case 'r': *out++ = '\r'; break;
        case 't': *out++ = '\t'; break;
        case 'u': {
            auto codePoint = static_cast<char32_t>(hexUnit(from, to));
            from += 4;
            if (isHighSurrogate(codePoint)) {
                const auto low = static_cast<char32_t>(hexUnit(from + 2, to));
                from += 6;
                codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
            }
            out = putUtf8(out, codePoint);
            break;
        }
        default: *out++ = kind; // the quote, the backslash and the slash
        }
    }
    return out;
}

bool readNumber(Cursor& c, double& value) {
    const char* begin = c.at;
    take(c, '-');
    if (!take(c, '0') && !digits(c)) return false;
    bool integral = true;
    if (take(c, '.')) {
        if (!digits(c)) return false;
        integral = false;
    }
    if (take(c, 'e') || take(c, 'E')) {
        if (!take(c, '+')) take(c, '-');
        if (!digits(c)) return false;
        integral = false;
    }
    if (integral && integerValue(begin, c.at, value)) return true;
    value = decimalValue(begin, c.at);
    return std::isfinite(value);
}

} // namespace kestrum::json
