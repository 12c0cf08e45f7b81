// Keyboard actions: key presses with modifiers, and typed text.
#pragma once

#include "core/agent.h"

#include <cstdint>
#include <string_view>

namespace kestrum {

// Posts one key event carrying exactly these flags.
void keyboard(const Agent& agent, std::uint16_t keyCode, bool down, std::uint64_t flags);

// Presses and releases the key together with the modifier keys its flags name.
void press(const Agent& agent, std::uint16_t keyCode, std::uint64_t flags);

// Types the UTF-8 text one grapheme cluster at a time.
void typeText(const Agent& agent, std::string_view text);

} // namespace kestrum
