// Turns one input line into a command record.
#pragma once

#include "serve/coercion.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrum {

// Arrays and objects nested deeper than this make a line unreadable: the
// record of a deeper line would take far more memory than the line itself.
inline constexpr std::size_t maxNesting = 512;

// The record of a line that holds exactly one JSON object (strict JSON,
// blanks around it allowed); nothing for any other line. Bytes that are not
// UTF-8 are read as U+FFFD first.
std::optional<CommandRecord> parseCommand(std::string_view line);

} // namespace kestrum
