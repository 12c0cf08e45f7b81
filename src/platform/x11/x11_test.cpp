// What the X11 backend decides without a display: which key a virtual key
// code names, how XKB levels are reached, what a keymap's keys type, and
// where a point lands.
// GoogleTest first: Xlib defines macros (None, Bool) that its headers use.
#include <gtest/gtest.h>

#include "platform/x11/x11.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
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

// --- lookups in a keymap built by hand, as a server describes one ---

struct KeymapDeleter {
    void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, XkbAllComponentsMask, True); }
};
using Keymap = std::unique_ptr<XkbDescRec, KeymapDeleter>;

// The evdev keycodes (AC01 is 38) with the canonical types, a four-level
// type of Shift and Mod5, and no keys yet.
Keymap emptyKeymap() {
    Keymap desc(XkbAllocKeyboard());
    desc->min_key_code = 8;
    desc->max_key_code = 255;
    XkbAllocClientMap(desc.get(), XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask,
                      XkbNumRequiredTypes + 1);
    XkbInitCanonicalKeyTypes(desc.get(), XkbAllRequiredTypes, XkbNoModifier);
    desc->map->num_types = XkbNumRequiredTypes; // filled, but not counted
    XkbAllocServerMap(desc.get(), XkbAllServerInfoMask, 0);
    XkbAllocNames(desc.get(), XkbKeyNamesMask, 0, 0);
    std::strncpy(desc->names->keys[38].name, "AC01", XkbKeyNameLength);
    // The room for a fifth type was allocated above; Xlib frees its map.
    XkbKeyTypePtr four = &desc->map->types[desc->map->num_types++];
    *four = XkbKeyTypeRec{};
    four->num_levels = 4;
    four->map_count = 3;
    four->map = static_cast<XkbKTMapEntryPtr>(std::calloc(3, sizeof(XkbKTMapEntryRec)));
    four->mods.mask = ShiftMask | Mod5Mask;
    four->mods.real_mods = ShiftMask | Mod5Mask;
    const std::pair<unsigned, int> levels[] = {{ShiftMask, 1}, {Mod5Mask, 2}, {ShiftMask | Mod5Mask, 3}};
    for (int i = 0; i < 3; ++i) {
        four->map[i].active = True;
        four->map[i].mods.mask = four->map[i].mods.real_mods = static_cast<unsigned char>(levels[i].first);
        four->map[i].level = static_cast<unsigned char>(levels[i].second);
    }
    return desc;
}

// A key of one type in every group, with these keysyms per group.
void setKey(XkbDescPtr desc, int code, int type, std::vector<std::vector<KeySym>> groups) {
    const int width = desc->map->types[type].num_levels;
    KeySym* syms = XkbResizeKeySyms(desc, code, width * static_cast<int>(groups.size()));
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (int level = 0; level < width; ++level) {
            syms[g * width + level] = level < static_cast<int>(groups[g].size()) ? groups[g][level] : NoSymbol;
        }
    }
    XkbSymMapRec& map = desc->map->key_sym_map[code];
    std::fill(std::begin(map.kt_index), std::end(map.kt_index), static_cast<unsigned char>(type));
    map.group_info = XkbSetGroupInfo(static_cast<int>(groups.size()), XkbWrapIntoRange, 0);
    map.width = static_cast<unsigned char>(width);
}

ModifierKeys shiftAndLevelThree() {
    ModifierKeys keys;
    keys.code[0] = 50;  // Shift_L
    keys.code[7] = 92;  // ISO_Level3_Shift, on Mod5
    keys.pressable = ShiftMask | Mod5Mask;
    return keys;
}

std::vector<LayoutEntry> characters(const XkbDescRec& desc, int group = 0, unsigned held = 0) {
    std::vector<LayoutEntry> table;
    layoutCharacters(desc, KeyboardState{group, held}, shiftAndLevelThree(), {}, table);
    return table;
}

// Layouts list letters under older keysym names as often as under Unicode
// ones: both are the letter.
TEST(X11Layout, ALetterIsFoundUnderItsOlderKeysymName) {
    const Keymap desc = emptyKeymap();
    setKey(desc.get(), 38, XkbTwoLevelIndex, {{XK_Cyrillic_ef, XK_Cyrillic_EF}});
    setKey(desc.get(), 39, XkbTwoLevelIndex, {{0x1000451, 0x1000401}}); // U0451 ё, U0401 Ё
    setKey(desc.get(), 40, XkbOneLevelIndex, {{XK_EuroSign}});
    const auto table = characters(*desc);
    const struct {
        char32_t character;
        std::optional<KeyCode> code;
        unsigned mods;
    } cases[] = {
        {0x0444, 38, 0}, {0x0424, 38, ShiftMask}, {0x0451, 39, 0}, {0x0401, 39, ShiftMask},
        {0x20AC, 40, 0}, {U'a', std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const std::optional<Stroke> stroke = strokeFor(table, c.character);
        ASSERT_EQ(stroke.has_value(), c.code.has_value()) << std::hex << static_cast<unsigned>(c.character);
        if (!stroke) continue;
        EXPECT_EQ(stroke->code, *c.code);
        EXPECT_EQ(stroke->mods, c.mods);
        EXPECT_EQ(stroke->group, -1) << "the keyboard's own group needs no latch";
    }
}

TEST(X11Layout, TheKeypadNeverTypesADigitAndTheFewestModifiersWin) {
    const Keymap desc = emptyKeymap();
    setKey(desc.get(), 87, XkbKeypadIndex, {{XK_KP_End, XK_KP_1}});
    setKey(desc.get(), 10, XkbTwoLevelIndex, {{XK_1, XK_exclam}});
    setKey(desc.get(), 20, XkbTwoLevelIndex, {{XK_exclam, XK_1}}); // a later key, without Shift
    const auto table = characters(*desc);
    const std::optional<Stroke> one = strokeFor(table, U'1');
    ASSERT_TRUE(one);
    EXPECT_EQ(one->code, 10);
    EXPECT_EQ(one->mods, 0u);
    const std::optional<Stroke> bang = strokeFor(table, U'!');
    ASSERT_TRUE(bang);
    EXPECT_EQ(bang->code, 20) << "no modifier beats the lower keycode";
    // A key the typing lent to a character is not one of the layout's.
    std::bitset<256> lent;
    lent.set(10);
    std::vector<LayoutEntry> without;
    layoutCharacters(*desc, KeyboardState{}, shiftAndLevelThree(), lent, without);
    EXPECT_EQ(strokeFor(without, U'1')->code, 20);
}

// With a second group locked (Russian), the first group's Latin letters are
// typed by latching it for the key rather than through a borrowed key.
TEST(X11Layout, ACharacterOfAnotherGroupIsTypedInThatGroup) {
    const Keymap desc = emptyKeymap();
    setKey(desc.get(), 38, XkbTwoLevelIndex, {{XK_a, XK_A}, {XK_Cyrillic_ef, XK_Cyrillic_EF}});
    setKey(desc.get(), 24, XkbTwoLevelIndex, {{XK_q, XK_Q}, {XK_q, XK_Q}}); // the same in both
    const auto table = characters(*desc, 1);
    const struct {
        char32_t character;
        int group;
    } cases[] = {{0x0444, -1}, {U'a', 0}, {U'A', 0}, {U'q', -1}};
    for (const auto& c : cases) {
        const std::optional<Stroke> stroke = strokeFor(table, c.character);
        ASSERT_TRUE(stroke) << static_cast<unsigned>(c.character);
        EXPECT_EQ(stroke->group, c.group) << static_cast<unsigned>(c.character);
    }
}

TEST(X11Layout, TheFourLevelTypeIsOneOfShiftAndAThirdLevelModifier) {
    const Keymap desc = emptyKeymap();
    const int four = fourLevelType(*desc, ShiftMask | Mod5Mask);
    ASSERT_GE(four, XkbNumRequiredTypes);
    EXPECT_EQ(desc->map->types[four].num_levels, 4);
    EXPECT_EQ(fourLevelType(*desc, ShiftMask), -1) << "no key for the third level";
}

TEST(X11Layout, ABorrowedKeysEntryHasTheTypeItsLevelsNeed) {
    const Keymap desc = emptyKeymap();
    const int four = fourLevelType(*desc, ShiftMask | Mod5Mask);
    const KeySym a = 0x1004E00, b = 0x1004E01, c = 0x1004E02;
    const struct {
        const char* what;
        std::vector<KeySym> levels; // four per group
        int groups, width;
        unsigned char type;
        std::vector<KeySym> syms;
    } cases[] = {
        {"nothing", {}, 0, 0, XkbTwoLevelIndex, {}},
        {"first level", {a}, 1, 2, XkbTwoLevelIndex, {a, NoSymbol}},
        {"Shift level", {NoSymbol, b}, 1, 2, XkbTwoLevelIndex, {NoSymbol, b}},
        {"third level", {a, NoSymbol, c}, 1, 4, static_cast<unsigned char>(four),
         {a, NoSymbol, c, NoSymbol}},
        {"third group", {a, 0, 0, 0, 0, 0, 0, 0, b, c}, 3, 2, XkbTwoLevelIndex,
         {a, NoSymbol, NoSymbol, NoSymbol, b, c}},
    };
    KeyEntry entry;
    entry.syms = {1, 2, 3}; // left over from before
    for (const auto& c : cases) {
        std::vector<KeySym> levels = c.levels;
        levels.resize(16, NoSymbol);
        borrowedEntry(levels, four, entry);
        EXPECT_EQ(XkbNumGroups(entry.groupInfo), c.groups) << c.what;
        EXPECT_EQ(entry.width, c.width) << c.what;
        EXPECT_EQ(entry.syms, c.syms) << c.what;
        if (c.groups > 0) {
            EXPECT_EQ(entry.types[0], c.type) << c.what;
        }
        // Written into the keymap, the key types what its levels hold.
        ASSERT_TRUE(writeKeyEntry(desc.get(), 200, entry)) << c.what;
        EXPECT_EQ(XkbKeyNumGroups(desc.get(), 200), c.groups) << c.what;
    }
}

TEST(X11Layout, OnlyFunctionKeysNoKeyCodeNamesMayBeLent) {
    const Keymap desc = emptyKeymap();
    setKey(desc.get(), 157, XkbOneLevelIndex, {{XF86XK_Launch1}});
    setKey(desc.get(), 158, XkbOneLevelIndex, {{XF86XK_Launch2}});
    desc->map->modmap[158] = Mod3Mask;
    setKey(desc.get(), 159, XkbTwoLevelIndex, {{XF86XK_Launch3, XK_eacute}});
    setKey(desc.get(), 160, XkbOneLevelIndex, {{XK_Scroll_Lock}});
    setKey(desc.get(), 121, XkbOneLevelIndex, {{XF86XK_AudioMute}}); // a key code's place
    const struct {
        int code;
        bool lendable;
    } cases[] = {{157, true}, {158, false}, {159, false}, {160, false}, {121, false}, {161, false}};
    for (const auto& c : cases) EXPECT_EQ(isLendableFunctionKey(*desc, c.code), c.lendable) << c.code;
    EXPECT_TRUE(isSpare(*desc, 161));
    EXPECT_FALSE(isSpare(*desc, 157));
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
