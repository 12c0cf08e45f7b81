// The only two writers of standard output.
#pragma once

#include "core/agent.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace kestrum {

// Writes the text and one line feed, then flushes, so a parent reading the
// pipe sees the line at once.
void emit(const Agent& agent, std::string_view line);

// Writes the object as one compact line with its keys sorted at every level
// and "/" escaped as "\/"; writes "{}" when it cannot be turned into text.
void emitJSON(const Agent& agent, const nlohmann::json& object);

// The line emitJSON writes for the object.
std::string jsonLine(const nlohmann::json& object);

} // namespace kestrum
