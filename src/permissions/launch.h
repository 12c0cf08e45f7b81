// Starting a target application hidden before its automation is asked for,
// so the question has a running application to address.
#pragma once

#include "core/agent.h"

#include <string>

namespace kestrum {

// Whether at least one application with this bundle identifier runs.
bool running(const Agent& agent, const std::string& bundleId);

// Makes sure the application runs without bringing it to the front: when it
// is not running and can be located, launches it hidden and without
// activation, then waits until it runs or about 10 s have passed.
void launchHidden(const Agent& agent, const std::string& bundleId);

} // namespace kestrum
