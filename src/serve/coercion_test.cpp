#include "serve/coercion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace kestrum {
namespace {

using nlohmann::json;

// The value of "v" in a record written as a JSON text.
std::optional<json> valueOf(const char* record) {
    const json parsed = json::parse(record);
    const json* value = field(parsed, "v");
    return value == nullptr ? std::nullopt : std::optional<json>(*value);
}

struct NumberCase {
    const char* record;
    std::optional<double> expected;
};

TEST(Number, CountsNumbersAndBooleansOnly) {
    const NumberCase cases[] = {
        {R"({"v":3})", 3.0},
        {R"({"v":-7.25})", -7.25},
        {R"({"v":1e300})", 1e300},
        {R"({"v":18446744073709551615})", 18446744073709551615.0},
        {R"({"v":true})", 1.0},
        {R"({"v":false})", 0.0},
        {R"({"v":"12"})", std::nullopt},
        {R"({"v":null})", std::nullopt},
        {R"({"v":[1]})", std::nullopt},
        {R"({"v":{"v":1}})", std::nullopt},
        {R"({"w":1})", std::nullopt},
        {R"({"V":1})", std::nullopt},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.record);
        const std::optional<json> value = valueOf(c.record);
        EXPECT_EQ(number(value ? &*value : nullptr), c.expected);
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
        {R"({"v":"2"})", 1, 1, 3, 1},
        {R"({"v":2.5})", 1, 1, 3, 3},
        {R"({"v":2.4})", 1, 1, 3, 2},
        {R"({"v":-0.4})", 1, 1, 3, 1},
        {R"({"v":100})", 1, 1, 3, 3},
        {R"({"v":-1e300})", 1, 1, 3, 1},
        {R"({"v":true})", 1, 1, 3, 1},
        {R"({"v":false})", 1, 1, 3, 1},
        {R"({"v":null})", 1, 1, 3, 1},
        // a scroll delta
        {R"({"v":-2.5})", 0, -100, 100, -3},
        {R"({"v":-100.5})", 0, -100, 100, -100},
        {R"({"v":250})", 0, -100, 100, 100},
        {R"({"v":0.49999999999999994})", 0, -100, 100, 0},
        {R"({"v":0.5})", 0, -100, 100, 1},
        // key flags
        {R"({"v":16777215.4})", 0, 0, 16777215, 16777215},
        {R"({"v":16777215.5})", 0, 0, 16777215, 16777215},
        {R"({"v":-0.5})", 0, 0, 16777215, 0},
        {R"({"v":1048576.4})", 0, 0, 16777215, 1048576},
        // the default is never clamped
        {R"({"v":[2]})", 7, 1, 3, 7},
        // at the ends of the 64-bit range nothing is converted out of range
        {R"({"v":1e300})", 0, min64, max64, max64},
        {R"({"v":-1e300})", 0, min64, max64, min64},
        {R"({"v":9223372036854775807})", 0, min64, max64 - 1, max64 - 1},
        {R"({"v":-9223372036854775808})", 0, min64 + 1, max64, min64 + 1},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.record);
        const std::optional<json> value = valueOf(c.record);
        EXPECT_EQ(integer(value ? &*value : nullptr, c.fallback, c.lower, c.upper), c.expected);
    }
}

TEST(Integer, NonFiniteNumbersGiveTheDefault) {
    for (const double bad : {std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()}) {
        const json value = bad;
        EXPECT_EQ(integer(&value, 5, 0, 10), 5) << bad;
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
        const std::optional<platform::Point> read = point(json::parse(c.record));
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (read) {
            EXPECT_EQ(read->x, c.expected->first);
            EXPECT_EQ(read->y, c.expected->second);
        }
    }
}

TEST(Point, ReadsTheNamedKeys) {
    const json record = json::parse(R"({"x1":1,"y1":2,"x":9,"y":9})");
    const std::optional<platform::Point> read = point(record, "x1", "y1");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->x, 1.0);
    EXPECT_EQ(read->y, 2.0);
    EXPECT_FALSE(point(record, "x2", "y2"));
}

TEST(Text, OnlyAJsonStringIsText) {
    const json record = json::parse(R"({"s":"","n":5,"b":true,"z":null,"a":["x"]})");
    EXPECT_EQ(text(field(record, "s")), std::optional<std::string>(""));
    for (const char* key : {"n", "b", "z", "a", "missing"}) {
        EXPECT_FALSE(text(field(record, key))) << key;
    }
}

} // namespace
} // namespace kestrum
