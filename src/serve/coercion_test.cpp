#include "serve/coercion.h"

#include "support/parsed_command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace kestrum {
namespace {

using testing::ParsedCommand;

// The value of "x" in a record written as a JSON text; its text, if any, is
// not kept.
Value valueOf(const char* record) {
    const ParsedCommand parsed(record);
    EXPECT_TRUE(parsed.read) << record;
    Value value = field(parsed.record, Key::x);
    value.text = {};
    return value;
}

struct NumberCase {
    const char* record;
    std::optional<double> expected;
};

TEST(Number, CountsNumbersAndBooleansOnly) {
    const NumberCase cases[] = {
        {R"({"x":3})", 3.0},
        {R"({"x":-7.25})", -7.25},
        {R"({"x":1e300})", 1e300},
        {R"({"x":18446744073709551615})", 18446744073709551615.0},
        {R"({"x":true})", 1.0},
        {R"({"x":false})", 0.0},
        {R"({"x":"12"})", std::nullopt},
        {R"({"x":null})", std::nullopt},
        {R"({"x":[1]})", std::nullopt},
        {R"({"x":{"x":1}})", std::nullopt},
        {R"({"w":1})", std::nullopt},
        {R"({"X":1})", std::nullopt},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(number(valueOf(c.record)), c.expected);
    }
}

struct IntegerCase {
    const char* record;
    std::int64_t fallback, lower, upper;
    std::int64_t expected;
};

TEST(Integer, RoundsTiesAwayFromZeroThenClampsBelowThenAbove) {
    constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
    const IntegerCase cases[] = {
        // a click's count
        {R"({})", 1, 1, 3, 1},
        {R"({"x":"2"})", 1, 1, 3, 1},
        {R"({"x":2.5})", 1, 1, 3, 3},
        {R"({"x":2.4})", 1, 1, 3, 2},
        {R"({"x":-0.4})", 1, 1, 3, 1},
        {R"({"x":100})", 1, 1, 3, 3},
        {R"({"x":-1e300})", 1, 1, 3, 1},
        {R"({"x":true})", 1, 1, 3, 1},
        {R"({"x":false})", 1, 1, 3, 1},
        {R"({"x":null})", 1, 1, 3, 1},
        // a scroll delta
        {R"({"x":-2.5})", 0, -100, 100, -3},
        {R"({"x":-100.5})", 0, -100, 100, -100},
        {R"({"x":250})", 0, -100, 100, 100},
        {R"({"x":0.49999999999999994})", 0, -100, 100, 0},
        {R"({"x":-0.49999999999999994})", 0, -100, 100, 0},
        {R"({"x":1.4999999999999998})", 0, -100, 100, 1},
        {R"({"x":0.5})", 0, -100, 100, 1},
        // key flags
        {R"({"x":16777215.4})", 0, 0, 16777215, 16777215},
        {R"({"x":16777215.5})", 0, 0, 16777215, 16777215},
        {R"({"x":-0.5})", 0, 0, 16777215, 0},
        {R"({"x":1048576.4})", 0, 0, 16777215, 1048576},
        // the default is never clamped
        {R"({"x":[2]})", 7, 1, 3, 7},
        // at the ends of the 64-bit range nothing is converted out of range
        {R"({"x":1e300})", 0, min64, max64, max64},
        {R"({"x":-1e300})", 0, min64, max64, min64},
        {R"({"x":9223372036854775807})", 0, min64, max64 - 1, max64 - 1},
        {R"({"x":-9223372036854775808})", 0, min64 + 1, max64, min64 + 1},
        // the last doubles with a half, and the first without a fraction
        {R"({"x":4503599627370495.5})", 0, min64, max64, 4503599627370496},
        {R"({"x":-4503599627370495.5})", 0, min64, max64, -4503599627370496},
        {R"({"x":4503599627370497})", 0, min64, max64, 4503599627370497},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(integer(valueOf(c.record), c.fallback, c.lower, c.upper), c.expected);
    }
}

TEST(Integer, NonFiniteNumbersGiveTheDefault) {
    for (const double bad : {std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(integer(Value{Value::Kind::number, bad, {}}, 5, 0, 10), 5) << bad;
    }
}

struct PointCase {
    const char* record;
    std::optional<std::pair<double, double>> expected;
};

TEST(Point, NeedsBothFieldsAsNumbers) {
    const PointCase cases[] = {
        {R"({"x":1,"y":2})", std::pair{1.0, 2.0}},
        {R"({"x":1.5,"y":-3})", std::pair{1.5, -3.0}},
        {R"({"x":true,"y":false})", std::pair{1.0, 0.0}},
        {R"({"x":1})", std::nullopt},
        {R"({"y":2})", std::nullopt},
        {R"({"x":1,"y":"2"})", std::nullopt},
        {R"({"x":"1","y":2})", std::nullopt},
    };
    for (const PointCase& c : cases) {
        SCOPED_TRACE(c.record);
        const std::optional<platform::Point> read = point(ParsedCommand(c.record).record);
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (read) {
            EXPECT_EQ(read->x, c.expected->first);
            EXPECT_EQ(read->y, c.expected->second);
        }
    }
}

TEST(Point, ReadsTheNamedKeys) {
    const ParsedCommand parsed(R"({"x1":1,"y1":2,"x":9,"y":9})");
    const std::optional<platform::Point> read = point(parsed.record, Key::x1, Key::y1);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->x, 1.0);
    EXPECT_EQ(read->y, 2.0);
    EXPECT_FALSE(point(parsed.record, Key::x2, Key::y2));
}

TEST(Text, OnlyAJsonStringIsText) {
    const ParsedCommand parsed(R"({"s":"","x":5,"y":true,"op":null,"button":["x"]})");
    EXPECT_EQ(text(field(parsed.record, Key::s)), std::optional<std::string_view>(""));
    for (const Key key : {Key::x, Key::y, Key::op, Key::button, Key::code}) {
        EXPECT_FALSE(text(field(parsed.record, key))) << keyNames[static_cast<std::size_t>(key)];
    }
}

} // namespace
} // namespace kestrum
