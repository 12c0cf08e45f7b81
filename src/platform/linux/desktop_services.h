// What a Linux desktop offers the agent besides input, the same under X11
// and Wayland: whoever can reach the display may post input and, where the
// display allows it, read the screen; Apple Events, the privacy database,
// system-audio capture and applications found by bundle identifier exist
// only on macOS.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrum::linuxdesk {

// The seam's permission operations that answer the same on every Linux
// desktop; whether input and the screen are allowed is the desktop's own.
platform::AppleEventAddress* createAppleEventAddress(const std::string& bundleId);
void releaseAppleEventAddress(platform::AppleEventAddress* address);
std::int32_t determinePermissionToAutomate(platform::AppleEventAddress* address,
                                           std::uint32_t eventClass, std::uint32_t eventId,
                                           bool askUserIfNeeded);
bool isOperatingSystemAtLeast(int major, int minor, int patch);
platform::Library* openLibrary(const std::string& path, int mode);
platform::PreflightFunction lookupPreflight(platform::Library* library, const std::string& name);
platform::RequestFunction lookupRequest(platform::Library* library, const std::string& name);
platform::ServiceName* createServiceName(const std::string& text);
bool automationSupported();

// No application is ever running or located, so nothing is launched; the
// clocks and the lock are the POSIX ones.
bool isRunning(const std::string& bundleId);
std::optional<std::string> locate(const std::string& bundleId);
void openApplication(const std::string& location, const platform::OpenConfiguration& configuration,
                     platform::LaunchHandler handler);
void runLoopUntil(double wallDate);

} // namespace kestrum::linuxdesk
