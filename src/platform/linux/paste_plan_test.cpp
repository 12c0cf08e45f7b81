// The transport-free choices of typing through the clipboard.
#include "platform/linux/paste_plan.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrum::linuxdesk {
namespace {

// A layout of ASCII letters, digits and the space.
bool asciiLayout(char32_t point, void*) {
    return (point >= U'a' && point <= U'z') || (point >= U'A' && point <= U'Z') ||
           (point >= U'0' && point <= U'9') || point == U' ';
}

TEST(PastePlan, ARunGoesOnOverTheCharactersTheLayoutLacks) {
    const struct {
        const char* name;
        std::u16string text;
        std::size_t from, to, end;
    } cases[] = {
        {"a lone character", u"a\u00e9b", 1, 2, 2},
        {"a run up to the next layout character", u"a\u00e9\u4e2d\u00dfb", 1, 2, 4},
        {"over a short stretch of layout characters to the next run",
         u"\u00e9ab cd\u4e2dxy", 0, 1, 7},
        {"letters and ideographs alternating, all at once", u"a\u4e00b\u4e01c\u4e02d", 1, 2, 6},
        {"not over a stretch longer than a paste is worth",
         u"\u00e9abcdefghijklmnopq\u4e2d", 0, 1, 1},
        {"over a stretch just as long", u"\u00e9abcdefghijklmnop\u4e2d", 0, 1, 18},
        {"up to the end", u"\u00e9\u4e2d", 0, 1, 2},
        {"a surrogate pair is one character", u"x\U0001F600\U0001F601y", 1, 3, 5},
        {"a line break ends it", u"\u00e9\n\u4e2d", 0, 1, 1},
        {"a carriage return ends it", u"\u00e9\r\n", 0, 1, 1},
        {"a tab ends it", u"\u00e9\t\u4e2d", 0, 1, 1},
        // A character whose first code point the layout has, its mark not:
        // the whole character goes, and nothing after it that the layout has.
        {"a mark after a layout letter", u"e\u0301f", 0, 2, 2},
        {"past the given end only over lacking points", u"\u00e9\u0301\u00e8a", 0, 2, 3},
        {"an end past the text", u"\u00e9", 0, 5, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pasteRunEnd(c.text, c.from, c.to, asciiLayout, nullptr), c.end) << c.name;
    }
}

TEST(PastePlan, OnlyCharactersWhollyOnTheLayoutAreTypedByKeys) {
    EXPECT_TRUE(allOnLayout(u"Hi 42", asciiLayout, nullptr));
    EXPECT_TRUE(allOnLayout(u"", asciiLayout, nullptr));
    EXPECT_FALSE(allOnLayout(u"e\u0301", asciiLayout, nullptr));
    EXPECT_FALSE(allOnLayout(u"\U0001F600", asciiLayout, nullptr));
}

// evdev codes of the keys involved.
constexpr std::uint16_t control = 29, shift = 42, v = 47, insert = 110;

bool presses(const Chord& chord, std::initializer_list<std::uint16_t> keys) {
    return chord.count == keys.size() && std::equal(keys.begin(), keys.end(), chord.keys);
}

// A terminal takes Control+V for the byte 0x16: it is tried only after a
// chord that terminals paste on, and Shift+Insert (a terminal's paste of the
// primary selection) only where the primary selection holds the text too.
TEST(PastePlan, NoChordThatATerminalTypesComesBeforeOneItPastesOn) {
    const auto chords = pasteChords();
    ASSERT_EQ(chords.size(), 2u);
    EXPECT_TRUE(presses(chords[0], {control, shift, v}));
    EXPECT_TRUE(presses(chords[1], {control, v}));
    for (const Chord& chord : chords) EXPECT_FALSE(presses(chord, {shift, insert}));
    const auto withPrimary = pasteChordsWithPrimary();
    ASSERT_EQ(withPrimary.size(), 3u);
    EXPECT_TRUE(presses(withPrimary[0], {shift, insert}));
    EXPECT_TRUE(presses(withPrimary[2], {control, v}));
}

TEST(PastePlan, TheChordThatPastedLastInATextIsTriedFirst) {
    EXPECT_EQ(firstChordToTry(std::nullopt), 0u);
    EXPECT_EQ(firstChordToTry(1), 1u);
    EXPECT_EQ(firstChordToTry(7), 0u); // not a chord: from the start
}

TEST(PastePlan, TheUserClipboardIsSavedInEveryFormatThatHoldsData) {
    const std::vector<std::string> offered = {"TARGETS",    "text/plain;charset=utf-8",
                                              "TIMESTAMP",  "image/png",
                                              "MULTIPLE",   "text/plain;charset=utf-8",
                                              "SAVE_TARGETS", "DELETE", ""};
    EXPECT_EQ(formatsToSave(offered),
              (std::vector<std::string>{"text/plain;charset=utf-8", "image/png"}));
}

TEST(PastePlan, PastedTextIsOfferedUnderEveryNameOfUtf8Text) {
    const auto formats = textFormats();
    for (const std::string_view name : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"}) {
        EXPECT_NE(std::find(formats.begin(), formats.end(), name), formats.end()) << name;
    }
}

} // namespace
} // namespace kestrum::linuxdesk
