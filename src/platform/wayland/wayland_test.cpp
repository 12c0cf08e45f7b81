// The Wayland backend's own logic, without a compositor: where the pointer
// lands, what a wheel line becomes, and the keymap text that lends spare
// keycodes to characters, compiled back by xkbcommon to check it.
#include "platform/wayland/wayland.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

namespace kestrum::wayland {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Where a client sees the motion: a wlroots compositor takes x / extent of
// the layout's size and adds the layout's origin; a client whose surface
// starts at that origin gets the place within it in 24.8 fixed point, cut
// towards zero (libwayland's wl_fixed_from_double).
double arrivesAt(std::uint32_t units, std::uint32_t extent, std::int32_t origin,
                 std::int32_t size) {
    const double place = size * (static_cast<double>(units) / extent) + origin;
    const double inSurface = place - origin;
    return origin + static_cast<double>(static_cast<std::int32_t>(inSurface * 256.0)) / 256.0;
}

TEST(WaylandPointer, APointArrivesAsAWholePixelInsideTheLayout) {
    const Box layout{-1280, 0, 3200, 1080}; // an output left of the origin, one right of it
    const struct {
        platform::Point point;
        double x, y;
    } cases[] = {
        {{0, 0}, 0, 0},
        {{100.4, 200.6}, 100, 201},
        {{-1280, 1079}, -1280, 1079},
        {{1919.5, 5}, 1919, 5},          // rounds onto the last column, not past it
        {{5000, -20}, 1919, 0},          // outside: the nearest edge
        {{-inf, inf}, -1280, 1079},
        {{-1e300, 1e300}, -1280, 1079},
    };
    for (const auto& c : cases) {
        const auto motion = absoluteMotion(c.point, layout);
        ASSERT_TRUE(motion) << c.point.x << "," << c.point.y;
        EXPECT_EQ(arrivesAt(motion->x, motion->xExtent, layout.x, layout.width), c.x)
            << c.point.x << "," << c.point.y;
        EXPECT_EQ(arrivesAt(motion->y, motion->yExtent, layout.y, layout.height), c.y)
            << c.point.x << "," << c.point.y;
    }
}

// 52 / 720 * 720 is a hair below 52: sent as whole pixels, a click at y=52
// arrived at 51.99609375. Every pixel of common layouts must arrive whole.
TEST(WaylandPointer, EveryPixelOfTheLayoutArrivesExactly) {
    const Box layouts[] = {{0, 0, 1280, 720},   {0, 0, 1366, 768}, {-1280, -100, 3200, 1180},
                           {0, 0, 7680, 4320}, {5, 7, 1001, 999}, {0, 0, 65535, 1}};
    for (const Box& layout : layouts) {
        for (std::int32_t pixel = 0; pixel < layout.width; ++pixel) {
            const double x = layout.x + pixel;
            const auto motion = absoluteMotion({x, static_cast<double>(layout.y)}, layout);
            ASSERT_TRUE(motion);
            ASSERT_EQ(arrivesAt(motion->x, motion->xExtent, layout.x, layout.width), x)
                << "in a layout " << layout.width << " wide";
        }
        for (std::int32_t pixel = 0; pixel < layout.height; ++pixel) {
            const double y = layout.y + pixel;
            const auto motion = absoluteMotion({static_cast<double>(layout.x), y}, layout);
            ASSERT_TRUE(motion);
            ASSERT_EQ(arrivesAt(motion->y, motion->yExtent, layout.y, layout.height), y)
                << "in a layout " << layout.height << " high";
        }
    }
}

TEST(WaylandPointer, NoPlaceWithoutACoordinateOrWithoutAnOutput) {
    EXPECT_FALSE(absoluteMotion({std::nan(""), 5}, {0, 0, 100, 100}));
    EXPECT_FALSE(absoluteMotion({5, std::nan("")}, {0, 0, 100, 100}));
    EXPECT_FALSE(absoluteMotion({5, 5}, {}));
}

TEST(WaylandPointer, TheLayoutIsTheBoxAroundEveryOutput) {
    EXPECT_EQ(unite({}, {0, 0, 1280, 720}).width, 1280);
    const Box both = unite({0, 0, 1280, 720}, {1280, -100, 1920, 1080});
    EXPECT_EQ(both.x, 0);
    EXPECT_EQ(both.y, -100);
    EXPECT_EQ(both.width, 3200);
    EXPECT_EQ(both.height, 1080);
    const Box same = unite({10, 10, 50, 50}, {});
    EXPECT_EQ(same.x, 10);
    EXPECT_EQ(same.width, 50);
}

TEST(WaylandPointer, AWheelLineIsOneStepTheOtherWayRound) {
    const struct {
        std::int32_t lines;
        double value;
        std::int32_t discrete;
    } cases[] = {
        {1, -15, -1},       // up is negative on a Wayland axis
        {-3, 45, 3},        // down
        {100, -1500, -100},
        {0, 0, 0},
        {std::numeric_limits<std::int32_t>::min(), 8388600, 559240}, // the most fixed point holds
        {std::numeric_limits<std::int32_t>::max(), -8388600, -559240},
    };
    for (const auto& c : cases) {
        const WheelSteps steps = wheelSteps(c.lines);
        EXPECT_EQ(steps.value, c.value) << c.lines;
        EXPECT_EQ(steps.discrete, c.discrete) << c.lines;
    }
}

// --- the keymap text ---

struct ContextDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;

xkb_context* context() {
    static std::unique_ptr<xkb_context, ContextDeleter> shared(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    return shared.get();
}

Keymap layout(const char* names) {
    const xkb_rule_names rules{"evdev", "pc105", names, "", ""};
    return Keymap(xkb_keymap_new_from_names(context(), &rules, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

Keymap compile(const std::string& text) {
    return Keymap(xkb_keymap_new_from_string(context(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                             XKB_KEYMAP_COMPILE_NO_FLAGS));
}

// What the key types with the modifiers, in the first group.
xkb_keysym_t typed(xkb_keymap* keymap, xkb_keycode_t code, bool shift) {
    std::unique_ptr<xkb_state, void (*)(xkb_state*)> state(xkb_state_new(keymap), xkb_state_unref);
    const xkb_mod_mask_t mask =
        shift ? xkb_mod_mask_t{1} << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT) : 0;
    xkb_state_update_mask(state.get(), mask, 0, 0, 0, 0, 0);
    return xkb_state_key_get_one_sym(state.get(), code);
}

// Keys pressed for their own meaning: a letter, Return, an arrow, F1, and
// the key that carries XF86AudioMute in the evdev layouts.
const xkb_keycode_t pressed[] = {38, 36, 113, 67, 121};

TEST(WaylandKeymap, SpareKeycodesTypeNothingChangeNothingAndAreNeverPressed) {
    const Keymap us = layout("us");
    ASSERT_TRUE(us);
    const KeymapTemplate keymap = keymapTemplate(us.get(), pressed);
    ASSERT_FALSE(keymap.layout.empty());
    EXPECT_GT(keymap.spares.size(), 50u) << "the evdev layouts leave many keys without a character";
    for (const SpareKey& spare : keymap.spares) {
        EXPECT_GE(spare.code, 8u);
        EXPECT_LE(spare.code, 255u);
        EXPECT_EQ(std::find(std::begin(pressed), std::end(pressed), spare.code), std::end(pressed));
        for (const bool shift : {false, true}) {
            EXPECT_EQ(xkb_keysym_to_utf32(typed(us.get(), spare.code, shift)), 0u) << spare.code;
        }
        EXPECT_LE(spare.name.size(), 4u) << spare.name;
    }
    // The modifier keys and the keys of characters are never lent.
    for (const xkb_keycode_t kept : {50u /* Shift_L */, 37u /* Control_L */, 133u /* Super_L */,
                                      108u /* Alt_R */, 77u /* Num_Lock */, 10u /* 1 */}) {
        for (const SpareKey& spare : keymap.spares) EXPECT_NE(spare.code, kept);
    }
}

TEST(WaylandKeymap, BoundLevelsTypeTheirKeysymsAndEveryOtherKeyStaysAsItWas) {
    const Keymap us = layout("us");
    const KeymapTemplate keymap = keymapTemplate(us.get(), pressed);
    ASSERT_GE(keymap.spares.size(), 3u);
    std::vector<xkb_keysym_t> levels(2 * keymap.spares.size(), XKB_KEY_NoSymbol);
    levels[0] = 0x1004E2D;          // 中 alone on the first spare
    levels[2] = XKB_KEY_eacute;     // two characters on the second
    levels[3] = 0x101F600;          // an emoji, on the Shift level
    levels[5] = XKB_KEY_Greek_alpha; // the Shift level only, on the third
    std::string text;
    writeKeymap(keymap, levels, text);
    const Keymap bound = compile(text);
    ASSERT_TRUE(bound) << "the keymap does not compile";
    for (std::size_t i = 0; i < 3; ++i) {
        const xkb_keycode_t code = keymap.spares[i].code;
        EXPECT_EQ(typed(bound.get(), code, false), levels[2 * i]) << code;
        EXPECT_EQ(typed(bound.get(), code, true), levels[2 * i + 1]) << code;
    }
    for (xkb_keycode_t code = 8; code <= 255; ++code) {
        if (code == keymap.spares[0].code || code == keymap.spares[1].code ||
            code == keymap.spares[2].code) {
            continue;
        }
        for (const bool shift : {false, true}) {
            EXPECT_EQ(typed(bound.get(), code, shift), typed(us.get(), code, shift)) << code;
        }
    }
}

TEST(WaylandKeymap, WithNothingBoundTheTextIsTheLayoutsOwn) {
    const Keymap us = layout("us");
    const KeymapTemplate keymap = keymapTemplate(us.get(), pressed);
    const std::vector<xkb_keysym_t> levels(2 * keymap.spares.size(), XKB_KEY_NoSymbol);
    std::string text = "left over from before";
    writeKeymap(keymap, levels, text);
    EXPECT_EQ(text, keymap.layout);
}

// A second layout in the second group keeps its keys; the borrowed levels
// are in the first, which the agent's keyboard always uses.
TEST(WaylandKeymap, ALayoutOfTwoGroupsLendsItsSparesInTheFirst) {
    const Keymap two = layout("us,ru");
    ASSERT_TRUE(two);
    const KeymapTemplate keymap = keymapTemplate(two.get(), pressed);
    ASSERT_FALSE(keymap.spares.empty());
    std::vector<xkb_keysym_t> levels(2 * keymap.spares.size(), XKB_KEY_NoSymbol);
    levels[0] = 0x1004E2D;
    std::string text;
    writeKeymap(keymap, levels, text);
    const Keymap bound = compile(text);
    ASSERT_TRUE(bound);
    EXPECT_EQ(typed(bound.get(), keymap.spares[0].code, false), 0x1004E2Du);
    EXPECT_EQ(xkb_keymap_num_layouts(bound.get()), 2u);
    // The Cyrillic of the letter key in the second group is still there.
    const xkb_keysym_t* syms = nullptr;
    ASSERT_EQ(xkb_keymap_key_get_syms_by_level(bound.get(), 38, 1, 0, &syms), 1);
    EXPECT_EQ(syms[0], XKB_KEY_Cyrillic_ef);
}

// The compositor sends every client the keymap of the keyboard that took up
// the seat, the agent's own too, written again by its own xkbcommon: the
// agent's keymaps are still known for its own, anyone else's are not.
TEST(WaylandKeymap, TheAgentsOwnKeymapIsKnownWhenTheCompositorSendsItBack) {
    const Keymap us = layout("us");
    const KeymapTemplate keymap = keymapTemplate(us.get(), pressed);
    std::vector<xkb_keysym_t> levels(2 * keymap.spares.size(), XKB_KEY_NoSymbol);
    levels[0] = 0x1004E2D;
    std::string bound;
    writeKeymap(keymap, levels, bound);
    for (const std::string& own : {keymap.layout, bound}) {
        const Keymap compiled = compile(own);
        ASSERT_TRUE(compiled);
        char* again = xkb_keymap_get_as_string(compiled.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
        EXPECT_TRUE(isOwnKeymap(again));
        std::free(again);
    }
    char* plain = xkb_keymap_get_as_string(us.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    EXPECT_FALSE(isOwnKeymap(plain));
    std::free(plain);
}

// A hand-made layout: a key named in a modifier map is a modifier to X
// clients whatever it carries, and keycodes the layout leaves unnamed get
// a fresh name of their own.
TEST(WaylandKeymap, KeysOfTheModifierMapsStayAndUnnamedKeycodesGetNames) {
    const Keymap small = compile(R"(xkb_keymap {
        xkb_keycodes { minimum = 8; maximum = 255; <AC01> = 38; <I200> = 200; <I201> = 201; };
        xkb_types { include "complete" };
        xkb_compat { include "complete" };
        xkb_symbols {
            key <AC01> { [ a, A ] };
            key <I200> { [ XF86Launch1 ] };
            key <I201> { [ XF86Launch2 ] };
            modifier_map Mod3 { <I200> };
        };
    };)");
    ASSERT_TRUE(small);
    const KeymapTemplate keymap = keymapTemplate(small.get(), {});
    std::vector<xkb_keycode_t> codes;
    for (const SpareKey& spare : keymap.spares) codes.push_back(spare.code);
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 200u), codes.end()) << "a modifier was lent";
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 38u), codes.end()) << "a letter was lent";
    ASSERT_NE(std::find(codes.begin(), codes.end(), 201u), codes.end());
    ASSERT_NE(std::find(codes.begin(), codes.end(), 150u), codes.end()) << "an unnamed keycode";
    // Bind every spare: the named one and the unnamed ones alike.
    std::vector<xkb_keysym_t> levels(2 * keymap.spares.size());
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = 0x1004E00 + i;
    std::string text;
    writeKeymap(keymap, levels, text);
    const Keymap bound = compile(text);
    ASSERT_TRUE(bound) << text;
    for (std::size_t i = 0; i < keymap.spares.size(); ++i) {
        EXPECT_EQ(typed(bound.get(), keymap.spares[i].code, false), levels[2 * i])
            << keymap.spares[i].code;
        EXPECT_EQ(typed(bound.get(), keymap.spares[i].code, true), levels[2 * i + 1])
            << keymap.spares[i].code;
    }
    EXPECT_EQ(typed(bound.get(), 200, false), XKB_KEY_XF86Launch1);
    EXPECT_EQ(typed(bound.get(), 38, true), XKB_KEY_A);
}

} // namespace
} // namespace kestrum::wayland
