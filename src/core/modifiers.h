// The modifier keys that a key press can hold, in the order they go down.
#pragma once

#include <array>
#include <cstdint>

namespace kestrum {

struct ModifierKey {
    std::uint64_t mask = 0;    // the flag bit the key sets on events
    std::uint16_t keyCode = 0; // the virtual key code of the key itself
};

using ModifierTable = std::array<ModifierKey, 5>;

inline constexpr std::uint64_t controlMask = 0x40000;
inline constexpr std::uint64_t optionMask = 0x80000;
inline constexpr std::uint64_t shiftMask = 0x20000;
inline constexpr std::uint64_t commandMask = 0x100000;
inline constexpr std::uint64_t functionMask = 0x800000;

// Control, Option, Shift, Command, Function: pressed down this table and
// released up it.
inline constexpr ModifierTable modifierTable() {
    return {{{controlMask, 59}, {optionMask, 58}, {shiftMask, 56}, {commandMask, 55},
             {functionMask, 63}}};
}

} // namespace kestrum
