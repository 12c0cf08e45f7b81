// What every input action does with an event once it is filled in, and the
// plain sleep between events.
#pragma once

#include "core/agent.h"

#include <cstdint>

namespace kestrum {

// Posts the event where hardware input enters the system and gives it back
// at once: no event outlives the step that made it. True when it was posted;
// an event that could not be made (null) was not.
inline bool postOnce(const Agent& agent, platform::Event* event) {
    if (event == nullptr) return false;
    const bool posted = agent.platform->events.post(platform::hidEventTap, event);
    agent.platform->events.release(event);
    return posted;
}

inline void pause(const Agent& agent, std::uint32_t micros) {
    agent.platform->events.sleepMicroseconds(micros);
}

// While an action holds a button or key down, a stop signal waits: the action
// checks for it after every event and pause, lets go of what it holds, and
// leaving the section then ends the process by that signal.
inline void holdStops(const Agent& agent) { agent.platform->process.holdStopSignals(); }

inline bool stopRequested(const Agent& agent) { return agent.platform->process.stopRequested(); }

inline void releaseStops(const Agent& agent) { agent.platform->process.releaseStopSignals(); }

// Pauses; true when a stop has arrived by its end.
inline bool pauseUntilStop(const Agent& agent, std::uint32_t micros) {
    pause(agent, micros);
    return stopRequested(agent);
}

} // namespace kestrum
