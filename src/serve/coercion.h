// Field coercion: how the loosely typed fields of a command become the
// numbers, integers, points and texts that the actions take. A field that is
// missing or of the wrong type gives no value (or the default); nothing here
// ever fails.
#pragma once

#include "platform/events.h"
#include "serve/command_record.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrum {

// A JSON number, or true and false as 1 and 0, unchanged; anything else,
// numeric strings included, gives no value.
std::optional<double> number(const Value& value);

// The number rounded to nearest with ties away from zero, then raised to the
// lower bound and lowered to the upper bound; the default, unclamped, when
// there is no number or it is not finite.
std::int64_t integer(const Value& value, std::int64_t fallback, std::int64_t lower,
                     std::int64_t upper);

// Both fields as numbers, or no point.
std::optional<platform::Point> point(const CommandRecord& record, Key xKey = Key::x,
                                     Key yKey = Key::y);

// A JSON string's text; numbers and every other value give no text.
std::optional<std::string_view> text(const Value& value);

} // namespace kestrum
