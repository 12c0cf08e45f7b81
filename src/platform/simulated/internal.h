// Shared by the simulated backend's files; not for tests or the core.
#pragma once

#include "platform/simulated/recording.h"
#include "platform/simulated/simulated.h"

namespace kestrum::simulated::detail {

// --- the seam's operations, each recording its call (platform.cpp lists them) ---

// events.cpp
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
void sleepMicroseconds(std::uint32_t micros);

// permissions.cpp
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

// applications.cpp
bool isRunning(const std::string& bundleId);
std::optional<std::string> locate(const std::string& bundleId);
void openApplication(const std::string& location, const platform::OpenConfiguration& configuration,
                     platform::LaunchHandler handler);
void runLoopUntil(double wallDate);
double wallClockNow();
double monotonicNow();
platform::Lock* createLock();
void lock(platform::Lock* lock);
void unlock(platform::Lock* lock);
void releaseLock(platform::Lock* lock);

// streams.cpp
void lineBufferOutput();
void writeOutput(std::string_view bytes);
void flushOutput();
void writeError(std::string_view bytes);
std::ptrdiff_t readInput(char* buffer, std::size_t capacity);

// process.cpp
void holdStopSignals();
bool stopRequested();
void releaseStopSignals();

// A stop signal arrives now (process.cpp).
void stopArrives();

} // namespace kestrum::simulated::detail
