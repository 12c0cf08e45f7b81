// Text is UTF-8 everywhere the agent reads or writes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrum {

// Replaces every maximal ill-formed subsequence with U+FFFD, so that the
// result is always valid UTF-8 and valid input comes back unchanged.
std::string repairUtf8(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

// The code point that starts at `at` and how many bytes it takes; a maximal
// ill-formed subsequence reads as one U+FFFD, as repairUtf8 replaces it, so
// that text can be read in place as its repaired copy would read.
struct DecodedPoint {
    char32_t codePoint = 0;
    std::size_t length = 0;
};
DecodedPoint decodeUtf8(std::string_view bytes, std::size_t at);

// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD. (Windows gives its
// command line in UTF-16.)
std::string utf8FromUtf16(std::u16string_view units);

} // namespace kestrum
