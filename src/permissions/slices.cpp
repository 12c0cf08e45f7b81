#include "permissions/slices.h"

namespace kestrum {

double deadlineAfter(const Agent& agent, double seconds) {
    return agent.platform->applications.monotonicNow() + seconds;
}

bool beforeDeadline(const Agent& agent, double deadline) {
    return agent.platform->applications.monotonicNow() < deadline;
}

void runSlice(const Agent& agent, double seconds) {
    const auto& applications = agent.platform->applications;
    applications.runLoopUntil(applications.wallClockNow() + seconds);
}

} // namespace kestrum
