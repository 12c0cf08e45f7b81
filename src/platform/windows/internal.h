// Shared by the Windows backend's files; not for the core or the tests'
// window.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrum::windows {

// --- the seam's groups, each filled in its own file and listed in the one
// table of platform.cpp ---

// events.cpp; the records themselves are platform/synthetic_events'
platform::EventSource* createSource(std::int32_t stateId);
void prepareText(const char16_t* units, std::size_t count);
bool post(std::uint32_t tap, platform::Event* event);

// permissions.cpp
bool inputDesktopReachable();
bool screenCaptureAllowed();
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
platform::Lock* createLock();
void lock(platform::Lock* lock);
void unlock(platform::Lock* lock);
void releaseLock(platform::Lock* lock);

// time.cpp: the clocks, and the pause that a stop cuts short.
double wallClockNow();
double monotonicNow();
void sleepMicroseconds(std::uint32_t micros);

// streams.cpp
void lineBufferOutput();
void writeOutput(std::string_view bytes);
void flushOutput();
void writeError(std::string_view bytes);
std::ptrdiff_t readInput(char* buffer, std::size_t capacity);

// process.cpp: stops (Ctrl+C, Ctrl+Break, the console closing, logoff,
// shutdown) deferred while an action holds input down.
void holdStopSignals();
bool stopRequested();
void releaseStopSignals();
// Signalled once a stop is noted, so that a pause ends early.
HANDLE stopEvent();
// What the console control handler does with one control event, split out
// so that tests can drive it: true when the stop was noted for the action
// in progress, false when the process ends at once (outside every section).
bool noteStop(DWORD controlType);
// For tests only: what ending the process does, in place of ExitProcess.
void setEndHook(void (*hook)(UINT exitCode));

// --- pure pieces, tested without a desktop ---

// keycodes.cpp: the key at a virtual key code's place on an ANSI keyboard, as
// a PC keyboard reports it: its set-1 scan code, whether it is an extended
// (E0) key, and its virtual key. Keys that type characters take their
// virtual key from the current layout (`byLayout`), the others have the same
// one under every layout; usVirtualKey is the US layout's.
struct KeyPlace {
    WORD scan = 0;
    bool extended = false;
    WORD usVirtualKey = 0;
    bool byLayout = false;
};
std::optional<KeyPlace> keyPlace(std::uint16_t keyCode);
// The virtual key that the layout gives the key; the US one when the layout
// has none there.
WORD virtualKeyIn(const KeyPlace& place, HKL layout);
// The layout of the window that has the keyboard focus (its thread's).
HKL currentLayout();
// One key event of the place.
INPUT keyInput(const KeyPlace& place, WORD virtualKey, bool down);

// typing.cpp: a character as Unicode key strokes, each UTF-16 unit pressed
// and released, a surrogate pair whole. Writes 2 × count inputs; returns
// the count written.
std::size_t unicodeInputs(const char16_t* units, std::size_t count, INPUT* out);

// pointer.cpp
struct VirtualDesktop {
    int left = 0;
    int top = 0;
    int width = 1;
    int height = 1;
};
VirtualDesktop virtualDesktop();
// A coordinate in SendInput's absolute units over the virtual desktop
// (0..65535): rounded to the nearest pixel, clamped to the desktop, then
// ceil(pixel · 65536 / size), which Windows maps back to exactly that
// pixel. NaN has no value; an infinity goes to the nearer edge.
std::optional<LONG> absoluteCoordinate(double value, int origin, int size);
// A wheel turn of `lines` (positive up) and a tilt of `columns` (positive
// left): one input per line and column, ±WHEEL_DELTA each, vertical first.
// Returns the count written; `out` holds room for 200.
std::size_t wheelInputs(std::int32_t lines, std::int32_t columns, INPUT* out);
inline constexpr std::size_t wheelInputCapacity = 200;

} // namespace kestrum::windows
