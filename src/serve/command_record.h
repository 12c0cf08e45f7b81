// One command of the serve protocol, as the dispatcher reads it: the value of
// each member whose name is one of the keys below. Every other member, and
// whatever arrays and objects hold, is checked as JSON and then forgotten, so
// a record is small and flat, and one record serves line after line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrum {

// The member names the dispatcher reads, matched exactly.
enum class Key : std::uint8_t { op, x, y, x1, y1, x2, y2, dx, dy, count, button, s, code, flags };

inline constexpr std::array<std::string_view, 14> keyNames{
    "op", "x", "y", "x1", "y1", "x2", "y2", "dx", "dy", "count", "button", "s", "code", "flags"};

// A member's value, in the terms the field readers use: true and false are
// the numbers 1 and 0; null, arrays and objects are only "something else".
struct Value {
    enum class Kind : std::uint8_t { absent, number, string, other };
    Kind kind = Kind::absent;
    double number = 0;     // of a number
    // Of a string, decoded; it lives in the line it was read from, and bytes
    // that are not UTF-8 stand in it as received.
    std::string_view text;
};

struct CommandRecord {
    // The value given last for each key, where its bit in `given` is set; a
    // record is emptied by clearing the bits alone.
    std::array<Value, keyNames.size()> values;
    std::uint16_t given = 0;
};

static_assert(keyNames.size() <= 16, "a bit of CommandRecord::given for each key");

inline constexpr Value absentValue{};

inline const Value& field(const CommandRecord& record, Key key) {
    const auto index = static_cast<std::size_t>(key);
    return (record.given >> index & 1) != 0 ? record.values[index] : absentValue;
}

} // namespace kestrum
