#include "core/output.h"
#include "permissions/permissions.h"
#include "permissions/probes.h"

namespace kestrum {

void status(const Agent& agent) {
    nlohmann::json automationStates = nlohmann::json::object();
    for (const std::string& target : agent.automationTargets) {
        automationStates[target] = automation(agent, target, false);
    }
    const auto& permissions = agent.platform->permissions;
    const bool accessibility = permissions.isProcessTrusted();
    const bool screen = permissions.preflightScreenCapture();
    const PermissionState audio = systemAudio(agent);
    emitJSON(agent, {{"accessibility", accessibility},
                     {"audio", audio},
                     {"automation", automationStates},
                     {"screen", screen}});
}

} // namespace kestrum
