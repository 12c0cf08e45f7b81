// Text as the keyboard types it: user-perceived characters, and the UTF-16
// code units that a key event carries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum {

// Splits UTF-8 text into extended grapheme clusters, each as its code points.
// Bytes that are not UTF-8 become U+FFFD, one per byte, so any byte string
// can be split.
std::vector<std::u32string> graphemeClusters(std::string_view text);

std::u16string utf16Units(std::u32string_view codePoints);

// Cuts the units into consecutive pieces of at most `maxUnits` (at least 2),
// moving a cut that would fall between the two halves of a surrogate pair
// one unit earlier.
std::vector<std::u16string_view> unitPieces(std::u16string_view units, std::size_t maxUnits);

} // namespace kestrum
