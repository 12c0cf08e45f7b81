// Permission services: the privacy questions the agent asks without
// prompting, the requests that may prompt, and the privacy-database library
// that is only reachable by loading it at run time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kestrum::platform {

// Opaque handles; null means absent.
struct Library;           // a dynamically loaded library
struct ServiceName;       // the platform's string naming a privacy service
struct AppleEventAddress; // an address record for one application

// Functions looked up by name in the privacy-database library. An empty
// std::function means the name was not found.
using PreflightFunction = std::function<std::intptr_t(ServiceName* service, const void* options)>;
// The handler is a shared callable: the platform may keep a copy and call it
// later, on any thread, or never.
using AnswerHandler = std::function<void(bool granted)>;
using RequestFunction =
    std::function<void(ServiceName* service, const void* options, AnswerHandler handler)>;

inline constexpr std::uint32_t typeWildCard = 0x2A2A2A2A; // "****"
inline constexpr int loadNow = 2;                         // resolve every symbol at load

struct PermissionServices {
    bool (*isProcessTrusted)();
    bool (*preflightScreenCapture)();
    bool (*requestScreenCapture)();
    AppleEventAddress* (*createAppleEventAddress)(const std::string& bundleId);
    void (*releaseAppleEventAddress)(AppleEventAddress* address);
    std::int32_t (*determinePermissionToAutomate)(AppleEventAddress* address,
                                                  std::uint32_t eventClass,
                                                  std::uint32_t eventId, bool askUserIfNeeded);
    bool (*isOperatingSystemAtLeast)(int major, int minor, int patch);
    Library* (*openLibrary)(const std::string& path, int mode);
    PreflightFunction (*lookupPreflight)(Library* library, const std::string& name);
    RequestFunction (*lookupRequest)(Library* library, const std::string& name);
    ServiceName* (*createServiceName)(const std::string& text);
    // False where Apple Events automation does not exist at all (every
    // desktop but macOS): every target is then "unsupported", and nothing is
    // launched, asked or awaited for it.
    bool (*automationSupported)();
};

} // namespace kestrum::platform
