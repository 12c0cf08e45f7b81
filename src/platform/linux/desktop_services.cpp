#include "platform/linux/desktop_services.h"

#include "platform/posix/posix.h"

#include <algorithm>
#include <cmath>

namespace kestrum::linuxdesk {

using platform::AppleEventAddress;
using platform::Library;
using platform::ServiceName;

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

bool isRunning(const std::string&) { return false; }

std::optional<std::string> locate(const std::string&) { return std::nullopt; }

void openApplication(const std::string&, const platform::OpenConfiguration&,
                     platform::LaunchHandler) {}

// Nothing is ever scheduled on this thread, so a slice is a wait until its
// date. A wall clock that jumps cannot make one slice longer than a second.
void runLoopUntil(double wallDate) {
    const double seconds = std::clamp(wallDate - posix::wallClockNow(), 0.0, 1.0);
    posix::sleepMicroseconds(static_cast<std::uint32_t>(std::lround(seconds * 1e6)));
}

} // namespace kestrum::linuxdesk
