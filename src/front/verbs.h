// Verb selection and the usage message.
#pragma once

#include "core/agent.h"

#include <string_view>

namespace kestrum {

inline constexpr std::string_view usageMessage =
    "usage: kestrum status | request-screen | request-automation <app>\u2026 | request-audio | "
    "serve\n";

// Runs the verb that the first argument names and returns the exit status:
// 0 after every verb, 2 after the usage message.
int runVerb(const Agent& agent);

} // namespace kestrum
