// What the macOS backend's files share: the seam's operations that each
// carries out (platform.mm lists them in the one table) and the one
// conversion from the seam's UTF-8 text to Foundation's strings.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#ifdef __OBJC__
// Ownership here is written out by hand (retain, release, autorelease pools);
// under ARC the same code would not compile, or would release twice.
#if __has_feature(objc_arc)
#error "the macOS backend is built without ARC (-fno-objc-arc)"
#endif
@class NSString;
#endif

namespace kestrum::macos {

// --- events.mm: Quartz Event Services ---
platform::EventSource* createSource(std::int32_t stateId);
platform::Event* createMouseEvent(platform::EventSource* source, platform::MouseEventType type,
                                  platform::Point position, platform::MouseButton button);
void setIntegerField(platform::Event* event, std::uint32_t field, std::int64_t value);
platform::Event* createScrollWheelEvent(platform::EventSource* source, std::uint32_t unit,
                                        std::uint32_t wheelCount, std::int32_t wheel1,
                                        std::int32_t wheel2, std::int32_t wheel3);
platform::Event* createKeyboardEvent(platform::EventSource* source, std::uint16_t keyCode,
                                     bool down);
void setFlags(platform::Event* event, std::uint64_t flags);
void setUnicodeString(platform::Event* event, const char16_t* units, std::size_t count);
void prepareText(const char16_t* units, std::size_t count);
bool post(std::uint32_t tap, platform::Event* event);
void release(platform::Event* event);

// --- permissions.mm: the privacy questions and requests ---
bool isProcessTrusted();
bool preflightScreenCapture();
bool requestScreenCapture();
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

// --- applications.mm: finding and launching applications, the run loop ---
bool isRunning(const std::string& bundleId);
std::optional<std::string> locate(const std::string& bundleId);
void openApplication(const std::string& location, const platform::OpenConfiguration& configuration,
                     platform::LaunchHandler handler);
void runLoopUntil(double wallDate);
double wallClockNow();
platform::Lock* createLock();
void lock(platform::Lock* lock);
void unlock(platform::Lock* lock);
void releaseLock(platform::Lock* lock);

#ifdef __OBJC__
// An autoreleased string, or nil when the bytes are not valid UTF-8; the
// caller holds an autorelease pool.
NSString* foundationString(const std::string& text);
#endif

} // namespace kestrum::macos
