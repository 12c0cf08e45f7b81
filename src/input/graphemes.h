// Text as the keyboard types it: user-perceived characters, walked in place
// in the UTF-8 text, and the UTF-16 code units that a key event carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrum {

// A place in UTF-8 text between two extended grapheme clusters, with what
// the rules must remember of the text before it (emoji joined by zero-width
// joiners, pairs of regional indicators). A copy stands for the same place.
// Bytes that are not UTF-8 read as U+FFFD, as the text's repaired copy
// would, so any byte string can be walked.
struct ClusterCursor {
    std::string_view text;
    std::size_t at = 0; // where the next cluster starts
    std::int32_t state = 0;
};

// The bytes of the next cluster, the cursor moved past it; empty at the end.
std::string_view nextCluster(ClusterCursor& cursor);

// Encodes the code points of `bytes` from `at` as UTF-16 into `units`, whole
// code points only (a surrogate pair is never cut), as many as fit; moves
// `at` past them and answers the number of units written.
std::size_t encodeUtf16(std::string_view bytes, std::size_t& at, std::span<char16_t> units);

} // namespace kestrum
