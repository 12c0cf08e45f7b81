#include "permissions/probes.h"

#include <cstdint>

namespace kestrum {
namespace {

constexpr std::int32_t automationGranted = 0;
constexpr std::int32_t eventNotPermitted = -1743;
constexpr std::int32_t wouldRequireUserConsent = -1744;

PermissionState automationState(std::int32_t result) {
    switch (result) {
    case automationGranted: return "granted";
    case eventNotPermitted: return "denied";
    case wouldRequireUserConsent: return "missing";
    default: return "unknown";
    }
}

PermissionState preflightState(std::intptr_t result) {
    if (result == 0) return "granted";
    if (result == 1) return "denied";
    return "missing";
}

} // namespace

PermissionState automation(const Agent& agent, const std::string& bundleId, bool ask) {
    const auto& permissions = agent.platform->permissions;
    // A desktop without Apple Events has nothing to grant or refuse.
    if (!permissions.automationSupported()) return "unsupported";
    platform::AppleEventAddress* address = permissions.createAppleEventAddress(bundleId);
    if (address == nullptr) return "unknown";
    // The wildcard class and id ask about every event at once, not one kind.
    const std::int32_t result = permissions.determinePermissionToAutomate(
        address, platform::typeWildCard, platform::typeWildCard, ask);
    permissions.releaseAppleEventAddress(address);
    return automationState(result);
}

PermissionState systemAudio(const Agent& agent) {
    const auto& permissions = agent.platform->permissions;
    // Older systems have no such permission, and their privacy library may
    // not know the function, so it is not even looked up there.
    if (!permissions.isOperatingSystemAtLeast(14, 2, 0)) return "unsupported";
    if (agent.tcc == nullptr) return "unknown";
    const platform::PreflightFunction preflight =
        permissions.lookupPreflight(agent.tcc, "TCCAccessPreflight");
    if (!preflight) return "unknown";
    return preflightState(preflight(agent.audioService, nullptr));
}

} // namespace kestrum
