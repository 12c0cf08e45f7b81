// Each virtual key code lands on the key at the same place of a PC keyboard,
// checked against the kernel's own names for its keys.
#include "platform/linux/keycodes.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

namespace kestrum::linuxdesk {
namespace {

// Every code the table gives a key is listed with the kernel's name for the key at that place. The
// codes left out are exactly those the next test expects to have none (52, 63, 66, 68, 70, 71, 77,
// 108, 112, 127). The ISO section key is checked as KEY_102ND, Help as KEY_INSERT, Menu as
// KEY_COMPOSE, and Eisu and Kana as KEY_HANJA and KEY_HANGEUL.
TEST(LinuxKeyPositions, EveryVirtualKeyCodeNamesTheKeyAtItsPlace) {
    const struct {
        std::uint16_t code;
        std::uint16_t evdev;
    } cases[] = {
        {0, KEY_A},           {1, KEY_S},          {2, KEY_D},           {3, KEY_F},
        {4, KEY_H},           {5, KEY_G},          {6, KEY_Z},           {7, KEY_X},
        {8, KEY_C},           {9, KEY_V},          {10, KEY_102ND},      {11, KEY_B},
        {12, KEY_Q},          {13, KEY_W},         {14, KEY_E},          {15, KEY_R},
        {16, KEY_Y},          {17, KEY_T},         {18, KEY_1},          {19, KEY_2},
        {20, KEY_3},          {21, KEY_4},         {22, KEY_6},          {23, KEY_5},
        {24, KEY_EQUAL},      {25, KEY_9},         {26, KEY_7},          {27, KEY_MINUS},
        {28, KEY_8},          {29, KEY_0},         {30, KEY_RIGHTBRACE}, {31, KEY_O},
        {32, KEY_U},          {33, KEY_LEFTBRACE}, {34, KEY_I},          {35, KEY_P},
        {36, KEY_ENTER},      {37, KEY_L},         {38, KEY_J},          {39, KEY_APOSTROPHE},
        {40, KEY_K},          {41, KEY_SEMICOLON}, {42, KEY_BACKSLASH},  {43, KEY_COMMA},
        {44, KEY_SLASH},      {45, KEY_N},         {46, KEY_M},          {47, KEY_DOT},
        {48, KEY_TAB},        {49, KEY_SPACE},     {50, KEY_GRAVE},      {51, KEY_BACKSPACE},
        {53, KEY_ESC},        {54, KEY_RIGHTMETA}, {55, KEY_LEFTMETA},   {56, KEY_LEFTSHIFT},
        {57, KEY_CAPSLOCK},   {58, KEY_LEFTALT},   {59, KEY_LEFTCTRL},   {60, KEY_RIGHTSHIFT},
        {61, KEY_RIGHTALT},   {62, KEY_RIGHTCTRL}, {64, KEY_F17},        {65, KEY_KPDOT},
        {67, KEY_KPASTERISK}, {69, KEY_KPPLUS},    {72, KEY_VOLUMEUP},   {73, KEY_VOLUMEDOWN},
        {74, KEY_MUTE},       {75, KEY_KPSLASH},   {76, KEY_KPENTER},    {78, KEY_KPMINUS},
        {79, KEY_F18},        {80, KEY_F19},       {81, KEY_KPEQUAL},    {82, KEY_KP0},
        {83, KEY_KP1},        {84, KEY_KP2},       {85, KEY_KP3},        {86, KEY_KP4},
        {87, KEY_KP5},        {88, KEY_KP6},       {89, KEY_KP7},        {90, KEY_F20},
        {91, KEY_KP8},        {92, KEY_KP9},       {93, KEY_YEN},        {94, KEY_RO},
        {95, KEY_KPJPCOMMA},  {96, KEY_F5},        {97, KEY_F6},         {98, KEY_F7},
        {99, KEY_F3},         {100, KEY_F8},       {101, KEY_F9},        {102, KEY_HANJA},
        {103, KEY_F11},       {104, KEY_HANGEUL},  {105, KEY_F13},       {106, KEY_F16},
        {107, KEY_F14},       {109, KEY_F10},      {110, KEY_COMPOSE},   {111, KEY_F12},
        {113, KEY_F15},       {114, KEY_INSERT},   {115, KEY_HOME},      {116, KEY_PAGEUP},
        {117, KEY_DELETE},    {118, KEY_F4},       {119, KEY_END},       {120, KEY_F2},
        {121, KEY_PAGEDOWN},  {122, KEY_F1},       {123, KEY_LEFT},      {124, KEY_RIGHT},
        {125, KEY_DOWN},      {126, KEY_UP},
    };
    for (const auto& c : cases) {
        // Comparing against an optional holding the code also fails when the function returns
        // none.
        EXPECT_EQ(evdevCodeForKeyCode(c.code), std::optional<std::uint16_t>(c.evdev))
            << "code " << c.code;
    }
}

TEST(LinuxKeyPositions, CodesWithoutAKeyHaveNone) {
    // Unused codes, Function, Clear (Num Lock's place), and past the table.
    for (std::uint16_t code : {52, 63, 66, 68, 70, 71, 77, 108, 112, 127, 128, 65535}) {
        EXPECT_EQ(evdevCodeForKeyCode(code), std::nullopt) << "code " << code;
    }
}

// The table's highest value, 190 for F20, becomes X keycode 198, within the limit.
TEST(LinuxKeyPositions, EveryKeyFitsAnXKeycode) {
    // X keycodes are evdev codes plus 8 and stop at 255.
    for (std::uint16_t code = 0; code < 128; ++code) {
        // Codes without a key are skipped, so only real keys are checked.
        if (const auto evdev = evdevCodeForKeyCode(code)) {
            EXPECT_LE(*evdev + 8, 255) << code;
        }
    }
}

TEST(LinuxKeyPositions, TheKeypadNumbersAreTheDigitsAndThePoint) {
    // These are the eleven keys isKeypadNumber accepts, the ten digits and the point.
    for (std::uint16_t evdev : {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4, KEY_KP5, KEY_KP6,
                                KEY_KP7, KEY_KP8, KEY_KP9, KEY_KPDOT}) {
        EXPECT_TRUE(isKeypadNumber(evdev)) << evdev;
    }
    // The other keypad keys, the digit row's 1 and Num Lock itself stay false, since the switch
    // lists none of them.
    for (std::uint16_t evdev : {KEY_KPPLUS, KEY_KPENTER, KEY_KPSLASH, KEY_1, KEY_NUMLOCK}) {
        EXPECT_FALSE(isKeypadNumber(evdev)) << evdev;
    }
}

TEST(LinuxKeyPositions, ModifierKeysOnBothSidesSetTheirModifierAndNoOtherKeyDoes) {
    // Caps Lock gives none, being absent from modifierOfKey's switch, and so does code 0.
    const struct {
        std::uint16_t evdev;
        Modifier modifier;
    } cases[] = {
        {KEY_LEFTSHIFT, Modifier::shift},  {KEY_RIGHTSHIFT, Modifier::shift},
        {KEY_LEFTCTRL, Modifier::control}, {KEY_RIGHTCTRL, Modifier::control},
        {KEY_LEFTALT, Modifier::alt},      {KEY_RIGHTALT, Modifier::alt},
        {KEY_LEFTMETA, Modifier::super},   {KEY_RIGHTMETA, Modifier::super},
        {KEY_CAPSLOCK, Modifier::none},    {KEY_A, Modifier::none},
        {KEY_COMPOSE, Modifier::none},     {0, Modifier::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(modifierOfKey(c.evdev), c.modifier) << "evdev " << c.evdev;
    }
}

} // namespace
} // namespace kestrum::linuxdesk
