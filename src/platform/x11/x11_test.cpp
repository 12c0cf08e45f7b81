// What the X11 backend decides without a display: which key a virtual key
// code names, which keysym types a character, how XKB levels are reached,
// and where a point lands.
// GoogleTest first: Xlib defines macros (None, Bool) that its headers use.
#include <gtest/gtest.h>

#include "platform/x11/x11.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <cmath>
#include <limits>
#include <vector>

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

TEST(X11Levels, AGroupOutOfAKeysRangeWrapsClampsOrRedirects) {
    const unsigned char wrap = XkbSetGroupInfo(0, XkbWrapIntoRange, 0);
    const unsigned char clamp = XkbSetGroupInfo(0, XkbClampIntoRange, 0);
    const unsigned char redirect = XkbSetGroupInfo(0, XkbRedirectIntoRange, 1);
    const unsigned char redirectTooFar = XkbSetGroupInfo(0, XkbRedirectIntoRange, 3);
    const struct {
        int group, groups;
        unsigned char info;
        int expected;
    } cases[] = {
        {0, 1, wrap, 0},     {1, 1, wrap, 0},     {1, 2, wrap, 1},  {3, 2, wrap, 1},
        {2, 3, clamp, 2},    {3, 2, clamp, 1},    {2, 2, redirect, 1}, {1, 2, redirect, 1},
        {2, 2, redirectTooFar, 0}, {1, 0, wrap, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(effectiveGroup(c.group, c.groups, c.info), c.expected)
            << "group " << c.group << " of " << c.groups;
    }
}

// A key type as the server describes it: the modifiers it looks at, and
// which combinations of them select which level.
struct Type {
    std::vector<XkbKTMapEntryRec> entries;
    std::vector<XkbModsRec> preserve;
    XkbKeyTypeRec rec{};
    Type(unsigned mask, int levels, std::vector<std::pair<unsigned, int>> map,
         std::vector<unsigned> preserved = {}) {
        for (const auto& [mods, level] : map) {
            XkbKTMapEntryRec entry{};
            entry.active = True;
            entry.level = static_cast<unsigned char>(level);
            entry.mods.mask = static_cast<unsigned char>(mods);
            entries.push_back(entry);
        }
        for (const unsigned mods : preserved) {
            XkbModsRec kept{};
            kept.mask = static_cast<unsigned char>(mods);
            preserve.push_back(kept);
        }
        rec.mods.mask = static_cast<unsigned char>(mask);
        rec.num_levels = static_cast<unsigned char>(levels);
        rec.map_count = static_cast<unsigned char>(entries.size());
        rec.map = entries.data();
        rec.preserve = preserve.empty() ? nullptr : preserve.data();
    }
};

TEST(X11Levels, TheFewestPressableModifiersReachALevel) {
    const Type twoLevel(ShiftMask, 2, {{ShiftMask, 1}});
    const Type alphabetic(ShiftMask | LockMask, 2, {{ShiftMask, 1}, {LockMask, 1}});
    const Type fourLevel(ShiftMask | Mod5Mask, 4,
                         {{ShiftMask, 1}, {Mod5Mask, 2}, {ShiftMask | Mod5Mask, 3}});
    const Type keypad(ShiftMask | Mod2Mask, 2, {{ShiftMask, 1}, {Mod2Mask, 1}});
    const unsigned shiftAndLevel3 = ShiftMask | Mod5Mask;
    const struct {
        const char* what;
        const Type& type;
        unsigned held, pressable;
        int level;
        std::optional<unsigned> expected;
    } cases[] = {
        {"first level", twoLevel, 0, shiftAndLevel3, 0, 0u},
        {"second level", twoLevel, 0, shiftAndLevel3, 1, unsigned(ShiftMask)},
        {"no Shift key", twoLevel, 0, Mod5Mask, 1, std::nullopt},
        {"Shift held: no first level", twoLevel, ShiftMask, shiftAndLevel3, 0, std::nullopt},
        {"Shift held: second level as is", twoLevel, ShiftMask, shiftAndLevel3, 1, 0u},
        {"Caps Lock: lower case with Shift", alphabetic, LockMask, shiftAndLevel3, 0,
         unsigned(ShiftMask)},
        {"Caps Lock: upper case as is", alphabetic, LockMask, shiftAndLevel3, 1, 0u},
        {"third level", fourLevel, 0, shiftAndLevel3, 2, unsigned(Mod5Mask)},
        {"fourth level", fourLevel, 0, shiftAndLevel3, 3, shiftAndLevel3},
        {"third level without its key", fourLevel, 0, ShiftMask, 2, std::nullopt},
        {"Num Lock on: digit as is", keypad, Mod2Mask, shiftAndLevel3, 1, 0u},
        {"Num Lock on: the other level with Shift", keypad, Mod2Mask, shiftAndLevel3, 0,
         unsigned(ShiftMask)},
        {"unrelated modifier held", twoLevel, Mod1Mask, shiftAndLevel3, 1, unsigned(ShiftMask)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(modifiersForLevel(c.type.rec, c.held, c.pressable, c.level), c.expected)
            << c.what;
    }
}

TEST(X11Levels, AModifierTheTypeLeavesToTheApplicationIsNoWayToALevel) {
    // Control with Shift selects the second level but Control stays a
    // modifier in the application's eyes: a shortcut, not a character.
    const Type type(ShiftMask | ControlMask, 2, {{ShiftMask | ControlMask, 1}}, {ControlMask});
    EXPECT_EQ(modifiersForLevel(type.rec, 0, ShiftMask | ControlMask, 1), std::nullopt);
    const Type consumed(ShiftMask | ControlMask, 2, {{ShiftMask | ControlMask, 1}}, {0});
    EXPECT_EQ(modifiersForLevel(consumed.rec, 0, ShiftMask | ControlMask, 1),
              unsigned(ShiftMask | ControlMask));
}

TEST(X11Levels, AnInactiveEntrySelectsNothing) {
    Type type(ShiftMask | Mod5Mask, 2, {{Mod5Mask, 1}});
    type.entries[0].active = False; // its virtual modifier is bound to nothing
    EXPECT_EQ(levelOf(type.rec, Mod5Mask), 0);
    EXPECT_EQ(modifiersForLevel(type.rec, 0, ShiftMask | Mod5Mask, 1), std::nullopt);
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

// Where the first word to the server goes: the display as Xlib reads it, or
// none where only Xlib knows the way (the connection is then left to it).
TEST(X11Display, TheServerIsFoundWhereXlibFindsIt) {
    const struct {
        const char* display;
        std::optional<DisplayPlace> place;
    } cases[] = {
        {":0", DisplayPlace{"", "", 0}},
        {":12.1", DisplayPlace{"", "", 12}},
        {"unix:3", DisplayPlace{"", "unix", 3}},
        {"localhost:10.0", DisplayPlace{"", "localhost", 10}},
        {"tcp/example.org:2", DisplayPlace{"tcp", "example.org", 2}},
        {"unix/:4", DisplayPlace{"unix", "", 4}},
        {"[::1]:5", DisplayPlace{"", "::1", 5}},
        {"node::0", std::nullopt},          // DECnet
        {"", std::nullopt},
        {"0", std::nullopt},
        {":", std::nullopt},
        {":x", std::nullopt},
        {":-1", std::nullopt},
        {":70000", std::nullopt},           // past the last TCP port
        {":1x.0", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<DisplayPlace> place = parseDisplay(c.display);
        ASSERT_EQ(place.has_value(), c.place.has_value()) << c.display;
        if (!place) continue;
        EXPECT_EQ(place->protocol, c.place->protocol) << c.display;
        EXPECT_EQ(place->host, c.place->host) << c.display;
        EXPECT_EQ(place->number, c.place->number) << c.display;
    }
}

} // namespace
} // namespace kestrum::x11
