// Provisional: replaced by the permission probes and requests.
#include "permissions/permissions.h"

#include "front/output.h"

namespace kestrum {

void status(const Agent& agent) {
    emitJSON(agent, {{"accessibility", agent.platform->permissions.isProcessTrusted()},
                     {"screen", agent.platform->permissions.preflightScreenCapture()},
                     {"automation", nlohmann::json::object()},
                     {"audio", "unknown"}});
}

void requestAutomation(const Agent& agent, const std::vector<std::string>&) {
    emitJSON(agent, {{"automation", nlohmann::json::object()}});
}

PermissionState requestSystemAudio(const Agent&) { return "unknown"; }

} // namespace kestrum
