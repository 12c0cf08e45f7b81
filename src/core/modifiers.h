// The modifier keys that a key press can hold, in the order they go down.
#pragma once

#include "platform/events.h"

#include <array>
#include <cstdint>

namespace kestrum {

struct ModifierKey {
    std::uint64_t mask = 0;    // the flag bit the key sets on events
    std::uint16_t keyCode = 0; // the virtual key code of the key itself
};

using ModifierTable = std::array<ModifierKey, 5>;

// Control, Option, Shift, Command, Function: pressed down this table and
// released up it.
inline constexpr ModifierTable modifierTable() {
    return {{{platform::controlFlag, 59},
             {platform::optionFlag, 58},
             {platform::shiftFlag, 56},
             {platform::commandFlag, 55},
             {platform::functionFlag, 63}}};
}

} // namespace kestrum
