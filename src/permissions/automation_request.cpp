#include "core/output.h"
#include "permissions/launch.h"
#include "permissions/permissions.h"
#include "permissions/probes.h"
#include "permissions/slices.h"

namespace kestrum {
namespace {

constexpr double automationWait = 5.0;
constexpr double automationSlice = 0.2;

// While the prompt is on screen the system may answer "unknown"; only that
// answer is asked again, every slice, until the wait is over.
PermissionState askUntilDecided(const Agent& agent, const std::string& target) {
    // Where Apple Events do not exist there is nothing to launch for, to ask
    // or to wait for.
    if (!agent.platform->permissions.automationSupported()) return "unsupported";
    launchHidden(agent, target);
    PermissionState state = automation(agent, target, true);
    const double deadline = deadlineAfter(agent, automationWait);
    while (state == "unknown" && beforeDeadline(agent, deadline)) {
        runSlice(agent, automationSlice);
        state = automation(agent, target, true);
    }
    return state;
}

} // namespace

void requestAutomation(const Agent& agent, const std::vector<std::string>& targets) {
    nlohmann::json states = nlohmann::json::object();
    // A repeated target is launched and asked again; its last answer stands.
    for (const std::string& target : targets) states[target] = askUntilDecided(agent, target);
    emitJSON(agent, {{"automation", states}});
}

} // namespace kestrum
