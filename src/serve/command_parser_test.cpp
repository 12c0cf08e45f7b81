#include "serve/command_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrum {
namespace {

using nlohmann::json;

struct ParseCase {
    std::string line;
    const char* record; // the record as compact JSON, or null for none
};

std::string nested(std::size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

template <std::size_t N>
void expectRecords(const ParseCase (&cases)[N]) {
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.line);
        const auto record = parseCommand(c.line);
        if (c.record == nullptr) {
            EXPECT_FALSE(record) << record->dump();
        } else {
            ASSERT_TRUE(record);
            EXPECT_EQ(record->dump(), c.record);
        }
    }
}

TEST(ParseCommand, OnlyOneStrictJsonObjectIsARecord) {
    const ParseCase cases[] = {
        {R"({"op":"ping"})", R"({"op":"ping"})"},
        {" \t{\"op\":\"ping\"} \t\r", R"({"op":"ping"})"},
        {"{}", "{}"},
        {"", nullptr},
        {"   ", nullptr},
        {R"([{"op":"ping"}])", nullptr},
        {R"("ping")", nullptr},
        {"12", nullptr},
        {"true", nullptr},
        {"null", nullptr},
        {R"({"op":"ping"} x)", nullptr},
        {R"({"op":"ping"}{})", nullptr},
        {R"({'op':'ping'})", nullptr},
        {R"({op:"ping"})", nullptr},
        {R"({"op":"ping",})", nullptr},
        {R"({"op":"ping"} // note)", nullptr},
        {R"(/* note */ {"op":"ping"})", nullptr},
        {"{\"s\":\"a\tb\"}", nullptr}, // a raw tab inside a string
        {R"({"n":NaN})", nullptr},
        {R"({"n":01})", nullptr},
        // a zero byte is no blank and no end: nothing may follow the value
        {std::string("{\"op\":\"ping\"}\0", 14), nullptr},
        {std::string("{\"op\":\"ping\"}\0 trailing", 23), nullptr},
        {std::string("{\"op\":\"ping\"\0}", 14), nullptr},
    };
    expectRecords(cases);
}

// The inputs on which readers commonly differ, each answered one way.
TEST(ParseCommand, ChoicesOnInputsReadersDifferOn) {
    const ParseCase cases[] = {
        // a byte-order mark at the start of a line is skipped; elsewhere it is no blank
        {"\xEF\xBB\xBF{\"op\":\"ping\"}", R"({"op":"ping"})"},
        {" \xEF\xBB\xBF{\"op\":\"ping\"}", nullptr},
        // an escaped surrogate must be half of a pair
        {R"({"s":"\ud83d\ude00"})", "{\"s\":\"\xF0\x9F\x98\x80\"}"},
        {R"({"s":"\ud800"})", nullptr},
        {R"({"s":"\udc00x"})", nullptr},
        {R"({"s":"\ud800\u0041"})", nullptr},
        // the name given last wins
        {R"({"op":"ping","op":"move"})", R"({"op":"move"})"},
        // a number too large for a double is refused; one too small is 0
        {R"({"n":1e400})", nullptr},
        {R"({"n":-1e400})", nullptr},
        {R"({"n":1e-400})", R"({"n":0.0})"},
        {R"({"n":123456789012345678901234567890})", R"({"n":1.2345678901234568e+29})"},
        {R"({"n":-9223372036854775809})", R"({"n":-9.223372036854776e+18})"},
        {R"({"n":18446744073709551615})", R"({"n":18446744073709551615})"},
        // an escaped zero stays in the text
        {R"({"s":"a\u0000b"})", R"({"s":"a\u0000b"})"},
        // bytes that are not UTF-8 are U+FFFD: inside a string that is text,
        // outside one it is no JSON
        {"{\"s\":\"a\xFF\xC3(\xED\xA0\x80\"}", "{\"s\":\"a\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
        {"{\"s\":1}\xFF", nullptr},
        {"\xC0{}", nullptr},
    };
    expectRecords(cases);
}

TEST(ParseCommand, NestingIsBoundedAtTheLimitExactly) {
    // The record itself is the first level.
    const auto deepest = parseCommand("{\"a\":" + nested(maxNesting - 1) + "}");
    ASSERT_TRUE(deepest);
    EXPECT_TRUE((*deepest)["a"].is_array());
    EXPECT_FALSE(parseCommand("{\"a\":" + nested(maxNesting) + "}"));
    EXPECT_FALSE(parseCommand("{\"a\":" + nested(maxNesting - 1, "{}") + "}"));
    // Brackets inside a string are text, not nesting.
    EXPECT_TRUE(parseCommand("{\"s\":\"" + nested(100000) + "\"}"));
}

TEST(ParseCommand, HostileNestingIsRefusedWithoutExhaustingStackOrMemory) {
    EXPECT_FALSE(parseCommand(std::string(1000000, '[')));
    EXPECT_FALSE(parseCommand(nested(100000)));
    EXPECT_FALSE(parseCommand("{\"op\":\"ping\",\"a\":" + nested(100000) + "}"));
    EXPECT_FALSE(parseCommand(std::string(1000000, '{')));
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_FALSE(parseCommand(objects + "1" + std::string(100000, '}')));
}

} // namespace
} // namespace kestrum
