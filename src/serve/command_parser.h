// Turns one input line into a command record.
#pragma once

#include "serve/command_record.h"

#include <cstddef>
#include <span>

namespace kestrum {

// Arrays and objects nested deeper than this make a line unreadable, the
// record itself counting as the first level.
inline constexpr std::size_t maxNesting = 512;

// Fills the record from a line that holds exactly one JSON object (strict
// JSON, blanks around it allowed, a byte-order mark before it skipped) and
// answers true; answers false for any other line. Bytes that are not UTF-8
// are no JSON outside strings; inside one they stay in the text as they
// are, and its readers take them for U+FFFD (decodeUtf8). A number too
// large for a double makes the line unreadable; a name given twice takes
// the value given last.
//
// The texts kept are decoded in place, so the line's bytes change, and the
// record's texts point into the line: they are valid while it is.
bool parseCommand(std::span<char> line, CommandRecord& record);

} // namespace kestrum
