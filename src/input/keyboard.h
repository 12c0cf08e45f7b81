// Keyboard actions: key presses with modifiers, and typed text.
#pragma once

#include "core/agent.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrum {

// Posts one key event carrying exactly these flags; true when it was posted.
bool keyboard(const Agent& agent, std::uint16_t keyCode, bool down, std::uint64_t flags);

// Presses and releases the key together with the modifier keys its flags
// name; true when every one of those events was posted. One that was not
// changes none of the others.
bool press(const Agent& agent, std::uint16_t keyCode, std::uint64_t flags);

// Types the UTF-8 text one grapheme cluster at a time. It stops at the first
// character whose events could not all be posted and answers its number,
// counted from 1 (nothing after it is typed); 0 when the whole text was typed.
std::size_t typeText(const Agent& agent, std::string_view text);

} // namespace kestrum
