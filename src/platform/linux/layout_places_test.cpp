// Where layouts compiled by xkbcommon type each character: with which key,
// modifiers and group, whatever name the layout lists the character under.
#include "platform/linux/layout_places.h"

#include <gtest/gtest.h>

#include <memory>

namespace kestrum::linuxdesk {
namespace {

struct ContextDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;

Keymap layout(const char* names) {
    static std::unique_ptr<xkb_context, ContextDeleter> context(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    const xkb_rule_names rules{"evdev", "pc105", names, "", ""};
    return Keymap(xkb_keymap_new_from_names(context.get(), &rules, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

TEST(LayoutPlaces, EachCharacterHasItsKeyLevelAndGroupUnderAnyKeysymName) {
    const Keymap us = layout("us");
    ASSERT_TRUE(us);
    const xkb_mod_mask_t shift = modifierMasks(us.get()).shift;
    const struct {
        const char* names;
        char32_t character;
        std::optional<xkb_keycode_t> code;
        std::optional<xkb_mod_mask_t> modifiers; // none: whichever reaches the level
        xkb_layout_index_t group;
    } cases[] = {
        {"us", U'a', 38, 0, 0},
        {"us", U'A', 38, shift, 0},
        {"us", U'1', 10, 0, 0},          // the digit row, never the keypad
        {"us", U'\r', 36, 0, 0},         // Return
        {"us", 0x0444, std::nullopt, 0, 0},
        {"ru", 0x0444, 38, 0, 0},        // listed as Cyrillic_ef
        {"ru", 0x0401, 49, shift, 0},    // Cyrillic_IO
        {"us,ru", U'a', 38, 0, 0},       // the first group wins
        {"us,ru", 0x0444, 38, 0, 1},     // the second group's own letter
        {"de", 0x20AC, 26, std::nullopt, 0}, // EuroSign, on the third level
    };
    for (const auto& c : cases) {
        const Keymap keymap = layout(c.names);
        const ModifierMasks masks = modifierMasks(keymap.get());
        LayoutPlaces places;
        placeCharacters(keymap.get(), masks.control | masks.alt | masks.super | masks.lock, places);
        const auto found = places.find(c.character);
        const std::string what = std::string(c.names) + " " + std::to_string(c.character);
        ASSERT_EQ(found != places.end(), c.code.has_value()) << what;
        if (!c.code) continue;
        EXPECT_EQ(found->second.code, *c.code) << what;
        if (c.modifiers) {
            EXPECT_EQ(found->second.modifiers, *c.modifiers) << what;
        }
        EXPECT_EQ(found->second.group, c.group) << what;
    }
}

// A level that only Control, Alt, Super or a lock reaches is no way to type.
TEST(LayoutPlaces, ALevelOnlyAnAvoidedModifierReachesIsLeftOut) {
    const Keymap de = layout("de");
    const ModifierMasks masks = modifierMasks(de.get());
    LayoutPlaces all, avoided;
    placeCharacters(de.get(), 0, all);
    placeCharacters(de.get(), masks.control | masks.alt | masks.super | masks.lock, avoided);
    EXPECT_LE(avoided.size(), all.size());
    for (const auto& [character, place] : avoided) {
        EXPECT_EQ(place.modifiers & (masks.control | masks.alt | masks.super | masks.lock), 0u)
            << std::to_string(character);
    }
}

} // namespace
} // namespace kestrum::linuxdesk
