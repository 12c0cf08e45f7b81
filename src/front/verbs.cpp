#include "front/verbs.h"

#include "core/output.h"
#include "permissions/permissions.h"
#include "serve/serve.h"

#include <nlohmann/json.hpp>

#include <new>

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

int statusVerb(const Agent& agent) {
    status(agent);
    return statusDone;
}

// A one-shot verb writes its one line as its last step; when memory runs out
// before, the line is "{}", as for a report that cannot be turned into text.
int reporting(const Agent& agent, int (*verb)(const Agent&)) {
    try {
        return verb(agent);
    } catch (const std::bad_alloc&) {
        emit(agent, "{}");
        return statusDone;
    }
}

} // namespace

int runVerb(const Agent& agent) {
    if (agent.arguments.empty()) return usage(agent);
    const std::string& verb = agent.arguments.front();
    if (verb == "status") return reporting(agent, statusVerb);
    if (verb == "request-screen") return reporting(agent, requestScreen);
    if (verb == "request-automation") return reporting(agent, requestAutomationVerb);
    if (verb == "request-audio") return reporting(agent, requestAudio);
    if (verb == "serve") {
        serve(agent);
        return statusDone;
    }
    return usage(agent);
}

} // namespace kestrum
