// What every input action does with an event once it is filled in, and the
// plain sleep between events.
#pragma once

#include "front/agent.h"

#include <cstdint>

namespace kestrum {

// Posts the event where hardware input enters the system and gives it back
// at once: no event outlives the step that made it.
inline void postOnce(const Agent& agent, platform::Event* event) {
    agent.platform->events.post(platform::hidEventTap, event);
    agent.platform->events.release(event);
}

inline void pause(const Agent& agent, std::uint32_t micros) {
    agent.platform->events.sleepMicroseconds(micros);
}

} // namespace kestrum
