// Mouse actions: timed sequences of synthetic mouse and wheel events. Each
// says whether every one of its events was posted; one that was not leaves
// the rest of the sequence and its pauses as they were, so that no button
// stays held.
#pragma once

#include "core/agent.h"

#include <cstdint>
#include <string_view>

namespace kestrum {

// Posts one mouse event; a click state is set only when clicks > 0.
bool mouse(const Agent& agent, platform::MouseEventType type, platform::Point point,
           platform::MouseButton button, std::int64_t clicks = 0);

// The pointer move that "move" and a positioned "scroll" make.
bool movePointer(const Agent& agent, platform::Point point);

// Clicks `count` times ("right", "middle", anything else is the left button).
bool click(const Agent& agent, platform::Point point, std::string_view button,
           std::int64_t count);

// Drags with the left button from one point to another in 12 steps.
bool drag(const Agent& agent, platform::Point from, platform::Point to);

// Posts `count` wheel events of dy lines vertically and dx lines horizontally.
bool scroll(const Agent& agent, std::int32_t dx, std::int32_t dy, std::int64_t count);

} // namespace kestrum
