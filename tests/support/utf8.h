// Code points as UTF-8, for the tests that write texts of many distinct
// characters into real applications.
#pragma once

#include <string>
#include <string_view>

namespace kestrum::testing {

// Picks the byte count from the code point's range and places its bits, six at a time, behind a
// lead byte that marks that count.
inline std::string utf8(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Code points from 0x10000 up take four bytes, with the lead carrying the top three
            // bits.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Views the single character as a one-element string so it goes through the same encoder.
inline std::string utf8(char32_t c) { return utf8(std::u32string_view(&c, 1)); }

} // namespace kestrum::testing
