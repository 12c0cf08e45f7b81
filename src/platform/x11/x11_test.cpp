// What the X11 backend decides without a display: which key a virtual key
// code names, which keysym types a character, and where a point lands.
// GoogleTest first: Xlib defines macros (None, Bool) that its headers use.
#include <gtest/gtest.h>

#include "platform/x11/x11.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <cmath>
#include <limits>

namespace kestrum::x11 {
namespace {

TEST(X11Keys, VirtualKeyCodesNameTheKeyAtTheirPosition) {
    const struct {
        std::uint16_t code;
        KeySym keysym;
    } cases[] = {
        {0, XK_a},          {1, XK_s},         {6, XK_z},          {8, XK_c},
        {11, XK_b},         {12, XK_q},        {18, XK_1},         {22, XK_6},
        {23, XK_5},         {24, XK_equal},    {27, XK_minus},     {29, XK_0},
        {30, XK_bracketright}, {33, XK_bracketleft}, {36, XK_Return}, {39, XK_apostrophe},
        {41, XK_semicolon}, {42, XK_backslash}, {43, XK_comma},    {44, XK_slash},
        {47, XK_period},    {48, XK_Tab},      {49, XK_space},     {50, XK_grave},
        {51, XK_BackSpace}, {53, XK_Escape},   {55, XK_Super_L},   {56, XK_Shift_L},
        {58, XK_Alt_L},     {59, XK_Control_L}, {65, XK_KP_Decimal}, {76, XK_KP_Enter},
        {82, XK_KP_0},      {89, XK_KP_7},     {91, XK_KP_8},      {92, XK_KP_9},
        {96, XK_F5},        {99, XK_F3},       {105, XK_F13},      {111, XK_F12},
        {114, XK_Help},     {115, XK_Home},    {116, XK_Prior},    {117, XK_Delete},
        {118, XK_F4},       {119, XK_End},     {120, XK_F2},       {121, XK_Next},
        {122, XK_F1},       {123, XK_Left},    {124, XK_Right},    {125, XK_Down},
        {126, XK_Up},       {72, XF86XK_AudioRaiseVolume},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keysymForKeyCode(c.code), std::optional<KeySym>(c.keysym)) << "code " << c.code;
    }
}

TEST(X11Keys, CodesWithoutAnXKeyHaveNoKeysym) {
    // Function, ISO section, the JIS keys, unused codes, and past the table.
    for (std::uint16_t code : {63, 10, 93, 102, 104, 52, 108, 127, 128, 65535}) {
        EXPECT_EQ(keysymForKeyCode(code), std::nullopt) << "code " << code;
    }
}

TEST(X11Keys, CharactersBecomeLatin1OrUnicodeKeysyms) {
    EXPECT_EQ(keysymForCodePoint(U'a'), XK_a);
    EXPECT_EQ(keysymForCodePoint(U'~'), XK_asciitilde);
    EXPECT_EQ(keysymForCodePoint(U'é'), XK_eacute);
    EXPECT_EQ(keysymForCodePoint(0xA0), XK_nobreakspace);
    EXPECT_EQ(keysymForCodePoint(0x0301), 0x01000301u);
    EXPECT_EQ(keysymForCodePoint(0x4E2D), 0x01004E2Du);
    EXPECT_EQ(keysymForCodePoint(0x1F600), 0x0101F600u);
    EXPECT_EQ(keysymForCodePoint(U'\b'), XK_BackSpace);
    EXPECT_EQ(keysymForCodePoint(0x1B), XK_Escape);
    EXPECT_EQ(keysymForCodePoint(0x7F), XK_Delete);
    EXPECT_EQ(keysymForCodePoint(U'\r'), XK_Return);
}

TEST(X11Keys, Utf16UnitsBecomeCodePoints) {
    const struct {
        std::u16string units;
        std::u32string points;
    } cases[] = {
        {u"\U0001F600", U"\U0001F600"},
        {u"e\u0301", U"e\u0301"},
        {{char16_t(0xD83D), u'a', char16_t(0xDE00)}, U"\uFFFDa\uFFFD"}, // lone surrogates
        {{char16_t(0xD83D)}, U"\uFFFD"},                                 // cut in half
        {u"", U""},
    };
    std::u32string points = U"left over";
    for (const auto& c : cases) {
        decodeUnits(c.units.data(), c.units.size(), points);
        EXPECT_EQ(points, c.points);
    }
}

TEST(X11Coordinates, RoundedAndClampedToTheProtocolRange) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int expected;
    } cases[] = {
        {0.0, 0},         {10.4, 10},         {10.5, 11},         {-10.5, -11},
        {32767.4, 32767}, {40000.0, 32767},   {-32768.0, -32768}, {-1e300, -32768},
        {1e308, 32767},   {inf, 32767},       {-inf, -32768},
    };
    for (const auto& c : cases) EXPECT_EQ(coordinate(c.value), c.expected) << c.value;
    EXPECT_EQ(coordinate(std::nan("")), std::nullopt);
}

} // namespace
} // namespace kestrum::x11
