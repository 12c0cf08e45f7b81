// How XKB turns a key and a modifier state into a shift level, and the
// reverse: which modifiers to hold so that a key types a given level now.
#include "platform/x11/x11.h"

#include <bit>

namespace kestrum::x11 {

int effectiveGroup(int group, int groups, unsigned char groupInfo) {
    if (groups <= 0) return 0;
    if (group >= 0 && group < groups) return group;
    switch (XkbOutOfRangeGroupAction(groupInfo)) {
    case XkbClampIntoRange: return group < 0 ? 0 : groups - 1;
    case XkbRedirectIntoRange: {
        const int target = XkbOutOfRangeGroupNumber(groupInfo);
        return target < groups ? target : 0;
    }
    default: return ((group % groups) + groups) % groups;
    }
}

const XkbKTMapEntryRec* matchingEntry(const XkbKeyTypeRec& type, unsigned mods) {
    const unsigned relevant = mods & type.mods.mask;
    for (int i = 0; i < type.map_count; ++i) {
        const XkbKTMapEntryRec& entry = type.map[i];
        if (entry.active && entry.mods.mask == relevant) return &entry;
    }
    return nullptr;
}

int levelOf(const XkbKeyTypeRec& type, unsigned mods) {
    const XkbKTMapEntryRec* entry = matchingEntry(type, mods);
    return entry ? entry->level : 0;
}

namespace {

// The modifiers of the type that a matching entry leaves for the
// application to see as modifiers rather than as part of the character.
unsigned preservedBy(const XkbKeyTypeRec& type, const XkbKTMapEntryRec* entry) {
    if (!entry || !type.preserve) return 0;
    return type.preserve[entry - type.map].mask;
}

} // namespace

// Subsets of the modifiers that may be pressed are tried smallest first, so
// that a level is reached with as few modifier keys as there can be. One
// whose pressed modifiers the type would leave to the application (preserve)
// is no way to type a character: the application would see a shortcut.
std::optional<unsigned> modifiersForLevel(const XkbKeyTypeRec& type, unsigned held,
                                          unsigned pressable, int level) {
    const unsigned choices = pressable & type.mods.mask & ~held;
    for (int count = 0; count <= std::popcount(choices); ++count) {
        // Every subset of `choices`, walked with the usual submask step.
        for (unsigned subset = choices;; subset = (subset - 1) & choices) {
            if (std::popcount(subset) == count) {
                const unsigned mods = held | subset;
                const XkbKTMapEntryRec* entry = matchingEntry(type, mods);
                const int reached = entry ? entry->level : 0;
                if (reached == level && (preservedBy(type, entry) & subset) == 0) return subset;
            }
            if (subset == 0) break;
        }
    }
    return std::nullopt;
}

} // namespace kestrum::x11
