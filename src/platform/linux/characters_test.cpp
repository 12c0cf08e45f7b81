// Characters and keysyms: the units the core sends, the keysym a borrowed
// key carries, and the character a layout's keysym stands for, whatever name
// the layout lists it under.
#include "platform/linux/characters.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>

#include <string>

namespace kestrum::linuxdesk {
namespace {

TEST(Characters, Utf16UnitsBecomeCodePoints) {
    const struct {
        std::u16string units;
        std::u32string points;
    } cases[] = {
        {u"\U0001F600", U"\U0001F600"},
        {u"e\u0301", U"e\u0301"},
        {{char16_t(0xD83D), u'a', char16_t(0xDE00)}, U"\uFFFDa\uFFFD"}, // lone surrogates
        {{char16_t(0xD83D)}, U"\uFFFD"},                                 // cut in half
        {{char16_t(0xDE00), char16_t(0xD83D)}, U"\uFFFD\uFFFD"},         // the wrong way round
        {u"", U""},
    };
    std::u32string points = U"left over";
    for (const auto& c : cases) {
        decodeUnits(c.units.data(), c.units.size(), points);
        EXPECT_EQ(points, c.points);
    }
}

TEST(Characters, TextBecomesUtf8WithLoneSurrogatesReplaced) {
    const struct {
        const char* name;
        std::u16string units;
        std::string utf8;
    } cases[] = {
        {"ASCII", u"ab", "ab"},
        {"two bytes", u"\u00e9", "\xc3\xa9"},
        {"three bytes", u"\u4e2d", "\xe4\xb8\xad"},
        {"four bytes", u"\U0001F600", "\xf0\x9f\x98\x80"},
        {"a lone high surrogate", std::u16string(1, char16_t(0xD83D)) + u"a", "\xef\xbf\xbd" "a"},
        {"a lone low surrogate", std::u16string(1, char16_t(0xDE00)), "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8Of(c.units), c.utf8) << c.name;
}

TEST(Characters, ABorrowedKeyCarriesTheLatin1OrUnicodeKeysymOrTheKeyOfAControl) {
    const struct {
        char32_t character;
        std::uint32_t keysym;
    } cases[] = {
        {U'a', XKB_KEY_a},           {U'~', XKB_KEY_asciitilde},  {U'é', XKB_KEY_eacute},
        {0xA0, XKB_KEY_nobreakspace}, {0x0301, 0x01000301},        {0x4E2D, 0x01004E2D},
        {0x1F600, 0x0101F600},       {0x0444, 0x01000444},        {U'\b', XKB_KEY_BackSpace},
        {0x1B, XKB_KEY_Escape},      {0x7F, XKB_KEY_Delete},      {U'\r', XKB_KEY_Return},
        {U'\n', XKB_KEY_Return},     {U'\t', XKB_KEY_Tab},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keysymToBind(c.character), c.keysym) << std::hex << static_cast<std::uint32_t>(c.character);
    }
}

// Layouts list many characters under their older keysyms: each stands for
// the character as its Unicode keysym does.
TEST(Characters, ALayoutsKeysymStandsForItsCharacterUnderEitherName) {
    const struct {
        std::uint32_t keysym;
        char32_t character;
    } cases[] = {
        {XKB_KEY_Cyrillic_ef, 0x0444},  {0x01000444, 0x0444},      {XKB_KEY_Greek_alpha, 0x03B1},
        {XKB_KEY_EuroSign, 0x20AC},     {XKB_KEY_aogonek, 0x0105}, {XKB_KEY_hebrew_aleph, 0x05D0},
        {XKB_KEY_a, U'a'},              {XKB_KEY_eacute, U'é'},     {XKB_KEY_ellipsis, 0x2026},
        {XKB_KEY_Return, U'\r'},        {XKB_KEY_Linefeed, U'\r'},  {XKB_KEY_BackSpace, U'\b'},
        {XKB_KEY_Escape, 0x1B},         {XKB_KEY_Delete, 0x7F},     {0x0101F600, 0x1F600},
        // Keys that type no character of their own here.
        {XKB_KEY_KP_1, 0},              {XKB_KEY_KP_Decimal, 0},    {XKB_KEY_KP_Space, 0},
        {XKB_KEY_KP_Enter, 0},          {XKB_KEY_dead_acute, 0},    {XKB_KEY_Shift_L, 0},
        {XKB_KEY_F1, 0},                {XKB_KEY_Clear, 0},         {XKB_KEY_XF86AudioMute, 0},
        {XKB_KEY_NoSymbol, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(characterOf(c.keysym), c.character) << std::hex << c.keysym;
    }
}

TEST(Characters, EveryCharacterBoundToABorrowedKeyIsTheCharacterItStandsFor) {
    for (const char32_t character : {char32_t(U'a'), char32_t(0xE9), char32_t(0x0444),
                                     char32_t(0x20AC), char32_t(0x4E2D), char32_t(0x1F600),
                                     char32_t(U'\b'), char32_t(0x1B), char32_t(0x7F),
                                     char32_t(U'\r')}) {
        EXPECT_EQ(characterOf(keysymToBind(character)), character) << std::hex << static_cast<std::uint32_t>(character);
    }
    EXPECT_EQ(asTyped(U'\n'), U'\r');
    EXPECT_EQ(asTyped(U'x'), U'x');
}

} // namespace
} // namespace kestrum::linuxdesk
