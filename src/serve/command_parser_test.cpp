#include "serve/command_parser.h"

#include "support/parsed_command.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrum {
namespace {

using testing::describe;
using testing::ParsedCommand;

struct ParseCase {
    std::string line;
    const char* record; // the record described, or null for none
};

std::string nested(std::size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

template <std::size_t N>
void expectRecords(const ParseCase (&cases)[N]) {
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.line);
        const ParsedCommand parsed(c.line);
        if (c.record == nullptr) {
            EXPECT_FALSE(parsed.read) << describe(parsed.record);
        } else {
            ASSERT_TRUE(parsed.read);
            EXPECT_EQ(describe(parsed.record), c.record);
        }
    }
}

TEST(ParseCommand, OnlyOneStrictJsonObjectIsARecord) {
    const ParseCase cases[] = {
        {R"({"op":"ping"})", R"(op="ping")"},
        {" \t{\"op\":\"ping\"} \t\r", R"(op="ping")"},
        {"{ \"op\" :\t\"ping\" , \"x\"\r:\r1 }", R"(op="ping" x=1)"},
        {"{}", ""},
        {"", nullptr},
        {"   ", nullptr},
        {R"([{"op":"ping"}])", nullptr},
        {R"("ping")", nullptr},
        {"12", nullptr},
        {"true", nullptr},
        {"null", nullptr},
        {"{", nullptr},
        {R"({"op")", nullptr},
        {R"({"op":)", nullptr},
        {R"({"op":"ping")", nullptr},
        {R"({"op":"ping"} x)", nullptr},
        {R"({"op":"ping"}{})", nullptr},
        {R"({"op":"ping"}})", nullptr},
        {R"({'op':'ping'})", nullptr},
        {R"({op:"ping"})", nullptr},
        {R"({"op":"ping",})", nullptr},
        {R"({,"op":"ping"})", nullptr},
        {R"({"op" "ping"})", nullptr},
        {R"({"op":"ping" "x":1})", nullptr},
        {R"({"op":"ping"} // note)", nullptr},
        {R"(/* note */ {"op":"ping"})", nullptr},
        {"{\"s\":\"a\tb\"}", nullptr}, // a raw tab inside a string
        {"{\"s\":\"a\x7f\"}", "s=\"a\x7f\""},
        {"{\f}", nullptr},         // a form feed is no blank
        {"{\xC2\xA0}", nullptr},   // nor a no-break space
        {R"({"n":NaN})", nullptr},
        {R"({"n":Infinity})", nullptr},
        {R"({"n":True})", nullptr},
        {R"({"n":nul})", nullptr},
        // a zero byte is no blank and no end: nothing may follow the value
        {std::string("{\"op\":\"ping\"}\0", 14), nullptr},
        {std::string("{\"op\":\"ping\"}\0 trailing", 23), nullptr},
        {std::string("{\"op\":\"ping\"\0}", 14), nullptr},
        {std::string("{\"op\":\"pi\0ng\"}", 14), nullptr},
    };
    expectRecords(cases);
}

TEST(ParseCommand, KeepsTheKeysOfTheRecordItselfOnly) {
    const ParseCase cases[] = {
        {R"({"op":"click","x":1.5,"y":-3,"button":"right","count":2})",
         R"(op="click" x=1.5 y=-3 count=2 button="right")"},
        {R"({"x1":1,"y1":2,"x2":3,"y2":4,"dx":5,"dy":6,"s":"t","code":7,"flags":8})",
         R"(x1=1 y1=2 x2=3 y2=4 dx=5 dy=6 s="t" code=7 flags=8)"},
        // names are matched exactly; others are checked and forgotten
        {R"({"OP":"ping","op ":1,"o":2,"opp":3,"":4,"pad":"x"})", ""},
        // true and false are numbers; null, arrays and objects something else
        {R"({"x":true,"y":false,"s":null,"op":[],"code":{}})",
         R"(op=other x=1 y=0 s=other code=other)"},
        // nothing nested is taken for a member of the record
        {R"({"a":{"op":"move","x":1},"b":[{"s":"t"}]})", ""},
        {R"({"op":{"op":"ping"},"x":[1,{"x":2}]})", "op=other x=other"},
        // names are decoded before they are matched
        {R"({"\u006fp":"ping","\u0078":1,"c\u006Funt":2})", R"(op="ping" x=1 count=2)"},
        {R"({"op\u0000":"ping","\u006f\u0070\u0070":1})", ""},
        // the name given last wins, whatever its value
        {R"({"op":"ping","op":"move"})", R"(op="move")"},
        {R"({"s":"a","s":[1,2],"x":[],"x":3})", "x=3 s=other"},
    };
    expectRecords(cases);
}

TEST(ParseCommand, DecodesTheTextsItKeeps) {
    const ParseCase cases[] = {
        {R"({"s":"\"\\\/\b\f\n\r\t"})", "s=\"\"\\/\\x08\\x0c\\x0a\\x0d\\x09\""},
        {R"({"s":"\u00e9\u65E5\ud83d\ude00"})", "s=\"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\""},
        {R"({"s":"\u0041\uDBFF\uDFFF\uFFFF"})", "s=\"A\xF4\x8F\xBF\xBF\xEF\xBF\xBF\""},
        // an escaped zero stays in the text
        {R"({"s":"a\u0000b"})", "s=\"a\\x00b\""},
        // each text is decoded where it stands, leaving its neighbours whole
        {R"({"s":"a\nb","op":"p\u0069ng","button":"\u0072ight\t"})",
         "op=\"ping\" button=\"right\\x09\" s=\"a\\x0ab\""},
        // only the value given last is decoded
        {R"({"s":"x\ny","s":"plain"})", R"(s="plain")"},
        {R"({"s":"plain","s":"x\ny"})", "s=\"x\\x0ay\""},
        {R"({"s":"a\nb","s":7})", "s=7"},
        // escapes that are no JSON
        {R"({"s":"\x41"})", nullptr},
        {R"({"s":"\U0041"})", nullptr},
        {R"({"s":"\'"})", nullptr},
        {R"({"s":"\u12"})", nullptr},
        {R"({"s":"\u12G4"})", nullptr},
        {R"({"s":"\"})", nullptr},
    };
    expectRecords(cases);
}

TEST(ParseCommand, ReadsNumbersAsDoubles) {
    const ParseCase cases[] = {
        {R"({"x":0,"y":-7.25,"code":1E+2,"flags":25e-1})", "x=0 y=-7.25 code=100 flags=2.5"},
        // an integer that 64 bits hold is that integer, so -0 is plain 0;
        // a decimal -0 keeps its sign
        {R"({"x":-0,"y":-0.0})", "x=0 y=-0"},
        {R"({"x":-9223372036854775808,"y":18446744073709551615})",
         "x=-9.2233720368547758e+18 y=1.8446744073709552e+19"},
        {R"({"x":-9223372036854775809,"y":123456789012345678901234567890})",
         "x=-9.2233720368547758e+18 y=1.2345678901234568e+29"},
        {R"({"x":0.49999999999999994,"y":1.7976931348623157e308})",
         "x=0.49999999999999994 y=1.7976931348623157e+308"},
        // too small to tell from zero is zero; too large for a double is no number
        {R"({"x":1e-400,"y":-1e-400})", "x=0 y=-0"},
        {R"({"x":4.9e-324})", "x=4.9406564584124654e-324"},
        {R"({"x":1e400})", nullptr},
        {R"({"x":-1e400})", nullptr},
        {R"({"x":1.7976931348623159e308})", nullptr},
        {"{\"x\":1" + std::string(308, '0') + "}", "x=1e+308"},
        {"{\"x\":1" + std::string(309, '0') + "}", nullptr},
        // also where nothing reads the number
        {R"({"op":"ping","pad":[1e400]})", nullptr},
        {R"({"op":"ping","pad":{"n":-1e999}})", nullptr},
        // every digit of a long number counts: the first lies exactly halfway
        // between two doubles, the second just above it
        {R"({"x":1.00000000000000011102230246251565404236316680908203125000000000000})", "x=1"},
        {R"({"x":1.000000000000000111022302462515654042363166809082031250000000001})",
         "x=1.0000000000000002"},
        // what JSON does not count as a number
        {R"({"x":01})", nullptr},
        {R"({"x":-01})", nullptr},
        {R"({"x":1.})", nullptr},
        {R"({"x":.5})", nullptr},
        {R"({"x":+1})", nullptr},
        {R"({"x":1e})", nullptr},
        {R"({"x":1e+})", nullptr},
        {R"({"x":-})", nullptr},
        {R"({"x":0x10})", nullptr},
        {R"({"x":1.5e3.2})", nullptr},
    };
    expectRecords(cases);
}

// The inputs on which readers commonly differ, each answered one way.
TEST(ParseCommand, ChoicesOnInputsReadersDifferOn) {
    const ParseCase cases[] = {
        // a byte-order mark at the start of a line is skipped; elsewhere it is no blank
        {"\xEF\xBB\xBF{\"op\":\"ping\"}", R"(op="ping")"},
        {" \xEF\xBB\xBF{\"op\":\"ping\"}", nullptr},
        {"\xEF\xBB{\"op\":\"ping\"}", nullptr},
        // an escaped surrogate must be half of a pair
        {R"({"s":"\ud800"})", nullptr},
        {R"({"s":"\udc00x"})", nullptr},
        {R"({"s":"\ud800\u0041"})", nullptr},
        {R"({"s":"\ud800\ud800"})", nullptr},
        {R"({"s":"\ude00\ud83d"})", nullptr},
        {R"({"pad":"\ud800"})", nullptr},
        // bytes that are not UTF-8 are U+FFFD: inside a string that is text,
        // outside one it is no JSON
        {"{\"s\":\"a\xFF\xC3(\xED\xA0\x80\"}",
         "s=\"a\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"{\"s\":\"\xC3\\n\xE2\x82\"}", "s=\"\xEF\xBF\xBD\\x0a\xEF\xBF\xBD\""},
        {"{\"\xFF\":1,\"s\":\"\xF0\x9F\x98\"}", "s=\"\xEF\xBF\xBD\""},
        {"{\"s\":1}\xFF", nullptr},
        {"\xC0{}", nullptr},
    };
    expectRecords(cases);
}

TEST(ParseCommand, NothingOfTheLineBeforeStaysInTheRecord) {
    CommandRecord record;
    std::string first = R"({"op":"move","x":1,"s":"a\nb"})";
    ASSERT_TRUE(parseCommand(first, record));
    std::string bad = "{\"op\":\"\xFF\"}";
    ASSERT_TRUE(parseCommand(bad, record));
    EXPECT_EQ(describe(record), "op=\"\xEF\xBF\xBD\"");
    std::string second = R"({"op":"ping"})";
    ASSERT_TRUE(parseCommand(second, record));
    EXPECT_EQ(describe(record), R"(op="ping")");
}

TEST(ParseCommand, NestingIsBoundedAtTheLimitExactly) {
    // The record itself is the first level.
    const ParseCase cases[] = {
        {"{\"x\":" + nested(maxNesting - 1) + "}", "x=other"},
        {"{\"a\":" + nested(maxNesting - 1) + "}", ""},
        {"{\"a\":" + nested(maxNesting) + "}", nullptr},
        {"{\"a\":" + nested(maxNesting - 1, "{}") + "}", nullptr},
        {"{\"a\":" + nested(maxNesting - 2, "{\"b\":[1,{}]}") + "}", nullptr},
        {"{\"a\":" + nested(maxNesting - 2, "{\"b\":1}") + "}", ""},
    };
    expectRecords(cases);
    // Brackets inside a string are text, not nesting.
    EXPECT_TRUE(ParsedCommand("{\"s\":\"" + nested(100000) + "\"}").read);
}

TEST(ParseCommand, HostileNestingIsRefusedWithoutExhaustingStackOrMemory) {
    EXPECT_FALSE(ParsedCommand(std::string(1000000, '[')).read);
    EXPECT_FALSE(ParsedCommand(nested(100000)).read);
    EXPECT_FALSE(ParsedCommand("{\"op\":\"ping\",\"a\":" + nested(100000) + "}").read);
    EXPECT_FALSE(ParsedCommand(std::string(1000000, '{')).read);
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_FALSE(ParsedCommand(objects + "1" + std::string(100000, '}')).read);
}

TEST(ParseCommand, MismatchedBracketsAreRefused) {
    const ParseCase cases[] = {
        {R"({"a":[}])", nullptr},
        {R"({"a":{]})", nullptr},
        {R"({"a":[1,]})", nullptr},
        {R"({"a":[,1]})", nullptr},
        {R"({"a":{"b"}})", nullptr},
        {R"({"a":{"b":}})", nullptr},
        {R"({"a":{1:2}})", nullptr},
        {R"({"a":[1 2]})", nullptr},
        {R"({"a":[[]][]})", nullptr},
        {R"({"a":[[],{}, [ ] ,{ }],"op":"ping"})", R"(op="ping")"},
    };
    expectRecords(cases);
}

} // namespace
} // namespace kestrum
