#include "core/text.h"

#include "support/cases.h"

#include <gtest/gtest.h>

namespace kestrum {
namespace {

struct RepairCase {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const RepairCase& c, std::ostream* out) { *out << c.name; }

class RepairUtf8Test : public ::testing::TestWithParam<RepairCase> {};

TEST_P(RepairUtf8Test, ReplacesEachMaximalIllFormedPart) {
    const std::string repaired = repairUtf8(GetParam().input);
    EXPECT_EQ(repaired, GetParam().expected);
    EXPECT_TRUE(isValidUtf8(repaired));
}

const std::string fffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairUtf8Test,
    ::testing::Values(
        RepairCase{"empty", "", ""},
        RepairCase{"ascii", "status", "status"},
        RepairCase{"validMultibyte", "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80",
                   "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80"},
        RepairCase{"loneContinuation", "a\x80z", "a" + fffd + "z"},
        RepairCase{"invalidLeadBytes", "\xC0\xC1\xF5\xFF", fffd + fffd + fffd + fffd},
        RepairCase{"overlongSlash", "\xC0\xAF", fffd + fffd},
        RepairCase{"truncatedThreeByteIsOnePart", "\xE2\x80z", fffd + "z"},
        RepairCase{"truncatedAtEnd", "ab\xF0\x9F\x98", "ab" + fffd},
        RepairCase{"surrogateEncoded", "\xED\xA0\x80", fffd + fffd + fffd},
        RepairCase{"beyondMaximum", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        RepairCase{"highestCodePoint", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        RepairCase{"nulKept", std::string("a\0b", 3), std::string("a\0b", 3)}),
    testing::caseName);

TEST(IsValidUtf8, RejectsWhatRepairWouldChange) {
    EXPECT_TRUE(isValidUtf8("\xC3\xA9"));
    EXPECT_FALSE(isValidUtf8("\xC3"));
    EXPECT_FALSE(isValidUtf8("\xED\xBF\xBF"));
}

TEST(IsValidUtf8, FindsOneBadByteAnywhereAmongAscii) {
    // ASCII may be passed in runs: every place in and around a run counts.
    for (std::size_t length = 1; length <= 20; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            std::string text(length, 'a');
            text[at] = '\x80';
            EXPECT_FALSE(isValidUtf8(text)) << length << " bytes, bad at " << at;
            text.replace(at, 1, "\xC3\xA9");
            EXPECT_TRUE(isValidUtf8(text)) << length << " bytes, two-byte letter at " << at;
        }
    }
}

struct Utf16Case {
    const char* name;
    std::u16string units;
    std::string bytes;
};

void PrintTo(const Utf16Case& c, std::ostream* out) { *out << c.name; }

class Utf8FromUtf16Test : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf8FromUtf16Test, EncodesEveryCodePointAndReplacesLoneSurrogates) {
    EXPECT_EQ(utf8FromUtf16(GetParam().units), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Units, Utf8FromUtf16Test,
    ::testing::Values(
        Utf16Case{"empty", u"", ""},
        Utf16Case{"ascii", u"status", "status"},
        Utf16Case{"eachLength", u"\u007F\u0080\u07FF\u0800\uFFFF",
                  "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        Utf16Case{"pairs", u"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        Utf16Case{"loneHigh", std::u16string{u'a', 0xD83D, u'b'}, "a\xEF\xBF\xBD" "b"},
        Utf16Case{"loneHighAtTheEnd", std::u16string{u'a', 0xD83D}, "a\xEF\xBF\xBD"},
        Utf16Case{"loneLow", std::u16string{0xDE00, u'a'}, "\xEF\xBF\xBD" "a"},
        Utf16Case{"reversedPair", std::u16string{0xDE00, 0xD83D},
                  "\xEF\xBF\xBD\xEF\xBF\xBD"},
        Utf16Case{"nulKept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)}),
    testing::caseName);

} // namespace
} // namespace kestrum
