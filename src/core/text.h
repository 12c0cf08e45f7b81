// Text is UTF-8 everywhere the agent reads or writes it.
#pragma once

#include <string>
#include <string_view>

namespace kestrum {

// Replaces every maximal ill-formed subsequence with U+FFFD, so that the
// result is always valid UTF-8 and valid input comes back unchanged.
std::string repairUtf8(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD. (Windows gives its
// command line in UTF-16.)
std::string utf8FromUtf16(std::u16string_view units);

} // namespace kestrum
