#include "front/verbs.h"

#include "core/output.h"
#include "permissions/permissions.h"
#include "serve/serve.h"

#include <nlohmann/json.hpp>

namespace kestrum {
namespace {

constexpr int statusDone = 0;
constexpr int statusUsage = 2;

int usage(const Agent& agent) {
    agent.platform->streams.writeError(usageMessage);
    return statusUsage;
}

int requestScreen(const Agent& agent) {
    const bool granted = agent.platform->permissions.requestScreenCapture();
    emitJSON(agent, {{"screen", granted}});
    return statusDone;
}

int requestAutomationVerb(const Agent& agent) {
    // The verb alone asks for the default targets; any further arguments are
    // the targets, exactly as given.
    if (agent.arguments.size() < 2) {
        requestAutomation(agent, agent.automationTargets);
    } else {
        requestAutomation(agent, {agent.arguments.begin() + 1, agent.arguments.end()});
    }
    return statusDone;
}

int requestAudio(const Agent& agent) {
    emitJSON(agent, {{"audio", requestSystemAudio(agent)}});
    return statusDone;
}

} // namespace

int runVerb(const Agent& agent) {
    if (agent.arguments.empty()) return usage(agent);
    const std::string& verb = agent.arguments.front();
    if (verb == "status") {
        status(agent);
        return statusDone;
    }
    if (verb == "request-screen") return requestScreen(agent);
    if (verb == "request-automation") return requestAutomationVerb(agent);
    if (verb == "request-audio") return requestAudio(agent);
    if (verb == "serve") {
        serve(agent);
        return statusDone;
    }
    return usage(agent);
}

} // namespace kestrum
