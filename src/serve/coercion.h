// Field coercion: how the loosely typed fields of a command become the
// numbers, integers, points and texts that the actions take. A field that is
// missing or of the wrong type gives no value (or the default); nothing here
// ever fails.
#pragma once

#include "platform/events.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kestrum {

// One command: a JSON object parsed from one input line.
using CommandRecord = nlohmann::json;

// The value of the field with exactly this key, or null when the record has
// no such field.
const nlohmann::json* field(const CommandRecord& record, const std::string& key);

// A JSON number, or true and false as 1 and 0, unchanged; anything else,
// numeric strings included, gives no value.
std::optional<double> number(const nlohmann::json* value);

// The number rounded to nearest with ties away from zero, then raised to the
// lower bound and lowered to the upper bound; the default, unclamped, when
// there is no number or it is not finite.
std::int64_t integer(const nlohmann::json* value, std::int64_t fallback, std::int64_t lower,
                     std::int64_t upper);

// Both fields as numbers, or no point.
std::optional<platform::Point> point(const CommandRecord& record, const std::string& xKey = "x",
                                     const std::string& yKey = "y");

// A JSON string's text; numbers and every other value give no text.
std::optional<std::string> text(const nlohmann::json* value);

} // namespace kestrum
