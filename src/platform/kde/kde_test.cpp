// The KDE backend's own logic, without KWin: the keys that type each
// character of a layout, replayed through xkbcommon as KWin replays them;
// where each character of a text is when it arrives, after pastes that typed
// several at once; and where the pointer lands.
#include "platform/kde/kde.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace kestrum::kde {
namespace {

struct ContextDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateDeleter {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;

xkb_context* context() {
    static std::unique_ptr<xkb_context, ContextDeleter> shared(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    return shared.get();
}

Keymap keymapOf(const char* layout, const char* options = "") {
    const xkb_rule_names rules{"evdev", "pc105", layout, "", options};
    return Keymap(xkb_keymap_new_from_names(context(), &rules, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

// What the keys type when pressed in order on a fresh keyboard, as KWin
// turns them into characters: the text of the last key, under the
// modifiers the keys before it hold.
std::string replay(xkb_keymap* keymap, const KeyStroke& stroke) {
    std::unique_ptr<xkb_state, StateDeleter> state(xkb_state_new(keymap));
    for (std::size_t i = 0; i + 1 < stroke.count; ++i) {
        xkb_state_update_key(state.get(), stroke.keys[i], XKB_KEY_DOWN);
    }
    char text[16] = {};
    xkb_state_key_get_utf8(state.get(), stroke.keys[stroke.count - 1], text, sizeof text);
    return text;
}

std::string utf8(char32_t point) {
    char text[8] = {};
    xkb_keysym_to_utf8(xkb_utf32_to_keysym(point), text, sizeof text);
    return text;
}

TEST(KdeLayout, EveryCharacterOfALayoutIsTypedByItsKeys) {
    const struct {
        const char* layout;
        const char* options;
        std::size_t atLeast; // characters the layout types without Control or Alt
    } cases[] = {
        {"us", "", 94},
        {"de", "", 150},          // AltGr reaches @, €, { and more
        {"fr", "", 110},
        {"ru", "", 66},
        {"us", "lv3:ralt_switch", 94},
    };
    for (const auto& c : cases) {
        const Keymap keymap = keymapOf(c.layout, c.options);
        ASSERT_TRUE(keymap) << c.layout;
        Layout layout;
        readLayout(keymap.get(), layout);
        EXPECT_GE(layout.places.size(), c.atLeast) << c.layout;
        for (const auto& [point, place] : layout.places) {
            if (place.group != 0) continue; // pasted, as the us,ru case below shows
            const KeyStroke stroke = strokeOf(layout, point);
            ASSERT_GT(stroke.count, 0u) << c.layout << " U+" << std::hex << static_cast<std::uint32_t>(point);
            EXPECT_EQ(replay(keymap.get(), stroke), utf8(point))
                << c.layout << " U+" << std::hex << static_cast<std::uint32_t>(point);
        }
    }
}

TEST(KdeLayout, LevelsAreReachedWithShiftOrAltGrAndNeverWithControlOrAlt) {
    const struct {
        const char* layout;
        char32_t point;
        std::vector<xkb_keycode_t> keys; // pressed in order
    } cases[] = {
        {"us", U'a', {38}},
        {"us", U'A', {50, 38}},        // Shift_L, then the key
        {"us", U'@', {50, 11}},
        {"de", U'@', {92, 24}},        // AltGr (the keymap's first ISO_Level3_Shift), Q
        {"de", U'\u20ac', {92, 26}},   // €: AltGr+E
        {"de", U'z', {29}},            // the key of Y on a US keyboard
        {"fr", U'1', {50, 10}},        // the digits are Shift's level on AZERTY
        {"ru", U'\u0444', {38}},       // ф
        {"us", U'\u00e9', {}},         // no é on a US keyboard
        {"us,ru", U'\u0444', {}},      // ф of the second group: pasted
        {"ru,us", U'\u0444', {38}},    // ф of the first group
        {"us", U'\u0001', {}},         // nor Control+A's character
    };
    for (const auto& c : cases) {
        const Keymap keymap = keymapOf(c.layout);
        Layout layout;
        readLayout(keymap.get(), layout);
        const KeyStroke stroke = strokeOf(layout, c.point);
        const std::vector<xkb_keycode_t> keys(stroke.keys.begin(),
                                              stroke.keys.begin() +
                                                  static_cast<std::ptrdiff_t>(stroke.count));
        EXPECT_EQ(keys, c.keys) << c.layout << " U+" << std::hex << static_cast<std::uint32_t>(c.point);
    }
}

TEST(KdeLayout, TheLockKeysAreTheKeysThatLockAsTheyAreMapped) {
    const struct {
        const char* options;
        xkb_keycode_t capsLock, numLock;
    } cases[] = {
        {"", 66, 77},
        {"caps:swapescape", 9, 77}, // Caps Lock moved to the Escape key
        {"ctrl:nocaps", 0, 77},     // no Caps Lock at all
    };
    for (const auto& c : cases) {
        const Keymap keymap = keymapOf("us", c.options);
        Layout layout;
        readLayout(keymap.get(), layout);
        EXPECT_EQ(layout.capsLockKey, c.capsLock) << c.options;
        EXPECT_EQ(layout.numLockKey, c.numLock) << c.options;
    }
}

// A locked Caps Lock changes the letters, and only those: the characters a
// text may send by their keys where its state is not told.
TEST(KdeLayout, TheCharactersALockChangesAreTheLettersOfTheLayout) {
    const struct {
        const char* layout;
        char32_t point;
        bool changedByCapsLock;
    } cases[] = {
        {"us", U'a', true},       {"us", U'A', true},  // Shift and Caps Lock cancel out
        {"us", U'1', false},      {"us", U'!', false}, {"us", U' ', false},
        {"us", U'/', false},      {"de", U'\u00e4', true}, // ä
        {"de", U'@', false},                               // AltGr+Q
        {"ru", U'\u0444', true},  {"ru", U'.', false},
    };
    for (const auto& c : cases) {
        const Keymap keymap = keymapOf(c.layout);
        Layout layout;
        readLayout(keymap.get(), layout);
        ASSERT_TRUE(layout.places.contains(c.point)) << c.layout;
        EXPECT_EQ(layout.changedByCapsLock.contains(c.point), c.changedByCapsLock)
            << c.layout << " U+" << std::hex << static_cast<std::uint32_t>(c.point);
    }
    // The keypad types no character of a text, so Num Lock changes none.
    const Keymap keymap = keymapOf("us");
    Layout layout;
    readLayout(keymap.get(), layout);
    EXPECT_TRUE(layout.changedByNumLock.empty());
    EXPECT_EQ(layout.changedByCapsLock.size(), 52u) << "a to z and A to Z";
}

// --- where each character of a text is ---

TEST(KdeText, EachCharacterIsFoundAfterTheOneBeforeAndPastedOnesAreSkipped) {
    const std::u16string text = u"a\u4e2d\u6587b\r\n\u4e2d\u4e2d";
    struct Arrival {
        std::u16string piece;
        std::size_t typedTo; // as a paste left it before the piece arrives
        Span span;
    };
    const Arrival arrivals[] = {
        {u"a", 0, {0, 1}},
        {u"\u4e2d", 0, {1, 2}},
        {u"\u6587", 3, {3, 3}}, // the paste for the one before typed it too
        {u"b", 3, {3, 4}},
        // the line break comes as the Return key, no piece
        {u"\u4e2d", 3, {6, 7}},  // the first after the cursor, not the one before
        {u"\u4e2d", 8, {8, 8}},
    };
    TextProgress progress{text};
    for (const Arrival& arrival : arrivals) {
        progress.typedTo = arrival.typedTo;
        const Span span = placeInText(progress, arrival.piece);
        EXPECT_EQ(span.from, arrival.span.from) << progress.cursor;
        EXPECT_EQ(span.to, arrival.span.to) << progress.cursor;
    }
}

TEST(KdeText, APieceOfACharacterThatAPasteTypedInPartIsTypedFromThere) {
    // A character of more than 20 units arrives in pieces; a paste that
    // stopped within it leaves the rest of it to type.
    TextProgress progress{u"0123456789"};
    EXPECT_EQ(placeInText(progress, u"0123").to, 4u);
    progress.typedTo = 6;
    const Span span = placeInText(progress, u"4567");
    EXPECT_EQ(span.from, 6u);
    EXPECT_EQ(span.to, 8u);
}

TEST(KdeText, ACharacterOutsideTheTextIsATextOfItsOwn) {
    TextProgress progress{u"abc", 2, 3};
    const Span span = placeInText(progress, u"\u00e9");
    EXPECT_EQ(span.from, 0u);
    EXPECT_EQ(span.to, 1u);
    EXPECT_EQ(progress.units, u"\u00e9");
    EXPECT_EQ(progress.typedTo, 0u);
}

// --- where the pointer lands ---

TEST(KdePointer, ACoordinateIsAWholePixelWithinWhatFixedPointCarries) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        double coordinate;
        std::int32_t pixel;
    } cases[] = {
        {0, 0},
        {123.4, 123},
        {56.6, 57},
        {300.5, 301},  // ties away from zero
        {-0.5, -1},
        {-2.4, -2},
        {1e300, 8388607},
        {-inf, -8388607},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pixel(c.coordinate), std::optional<std::int32_t>(c.pixel)) << c.coordinate;
    }
    EXPECT_EQ(pixel(std::nan("")), std::nullopt);
}

} // namespace
} // namespace kestrum::kde
