// The serve verb: "ready", then one reply line for every command line until
// standard input ends.
#pragma once

#include "core/agent.h"

namespace kestrum {

void serve(const Agent& agent);

} // namespace kestrum
