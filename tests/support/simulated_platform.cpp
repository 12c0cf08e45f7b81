// The unit tests of the simulated backend itself.
#include "support/simulated_agent.h"

namespace kestrum::testing {

const platform::Platform& agentPlatform() { return simulated::simulatedPlatform(); }

void resetPlatform() { simulated::reset(); }

} // namespace kestrum::testing
