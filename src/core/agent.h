// The agent's start-up state: made once, before the verb is looked at, and
// only read afterwards. Every operation of the core takes it.
#pragma once

#include "core/modifiers.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace kestrum {

struct Agent {
    const platform::Platform* platform = nullptr;
    std::vector<std::string> automationTargets;
    platform::Library* tcc = nullptr;              // absent when loading failed
    platform::ServiceName* audioService = nullptr;
    platform::EventSource* source = nullptr;       // absent when none could be had
    ModifierTable modifiers{};
    std::vector<std::string> arguments;            // without the program name
};

inline constexpr const char* privacyLibraryPath =
    "/System/Library/PrivateFrameworks/TCC.framework/Versions/A/TCC";

// Builds the start-up state in its fixed order on the given platform. The
// arguments are repaired into valid UTF-8 text.
Agent startAgent(const platform::Platform& platform, const std::vector<std::string>& arguments);

} // namespace kestrum
