// Privacy permissions on an X11 desktop: whoever can reach the display may
// post input and read the screen; Apple Events, the privacy database and
// system-audio capture do not exist here.
#include "platform/x11/x11.h"

namespace kestrum::x11 {
namespace {

using platform::AppleEventAddress;
using platform::Library;
using platform::ServiceName;

// Asked afresh for every command: a server that went away is noticed here
// and a new one is connected to, so the agent outlives a server restart.
bool isProcessTrusted() { return reconnect() && offersInput(); }

bool screenReachable() { return reconnect(); }

bool automationSupported() { return false; }

AppleEventAddress* createAppleEventAddress(const std::string&) { return nullptr; }

void releaseAppleEventAddress(AppleEventAddress*) {}

// Never reached (automation is unsupported); the generic "no such process".
std::int32_t determinePermissionToAutomate(AppleEventAddress*, std::uint32_t, std::uint32_t,
                                           bool) {
    return -600;
}

// The system-audio permission needs a macOS version; no Linux is one.
bool isOperatingSystemAtLeast(int, int, int) { return false; }

Library* openLibrary(const std::string&, int) { return nullptr; }

platform::PreflightFunction lookupPreflight(Library*, const std::string&) { return {}; }

platform::RequestFunction lookupRequest(Library*, const std::string&) { return {}; }

ServiceName* createServiceName(const std::string&) {
    static int nameMarker = 0;
    return reinterpret_cast<ServiceName*>(&nameMarker);
}

} // namespace

const platform::PermissionServices& permissionServices() {
    static const platform::PermissionServices table{
        isProcessTrusted,         screenReachable,
        screenReachable,          createAppleEventAddress,
        releaseAppleEventAddress, determinePermissionToAutomate,
        isOperatingSystemAtLeast, openLibrary,
        lookupPreflight,          lookupRequest,
        createServiceName,        automationSupported};
    return table;
}

} // namespace kestrum::x11
