// The permission probes that answer with a PermissionState. Each call asks
// the platform anew; nothing is cached.
#pragma once

#include "core/agent.h"
#include "permissions/permissions.h"

#include <string>

namespace kestrum {

// Apple Events automation of the application. `ask` lets the system show its
// consent prompt; without it this is a pure probe.
PermissionState automation(const Agent& agent, const std::string& bundleId, bool ask);

// System-audio capture; never prompts.
PermissionState systemAudio(const Agent& agent);

} // namespace kestrum
