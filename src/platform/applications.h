// Application and run-loop services: finding, launching and awaiting other
// applications, the two clocks, the run loop that waits are made of, and the
// lock that guards what a platform callback writes.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kestrum::platform {

struct Lock; // opaque; null never returned

struct OpenConfiguration {
    bool activates = true;
    bool hides = false;
};

// Called by the platform when a launch has finished, on any thread; the agent
// ignores what the launch produced, so the handler takes nothing.
using LaunchHandler = std::function<void()>;

struct ApplicationServices {
    bool (*isRunning)(const std::string& bundleId);
    std::optional<std::string> (*locate)(const std::string& bundleId);
    // Starts the launch and returns at once.
    void (*openApplication)(const std::string& location, const OpenConfiguration& configuration,
                            LaunchHandler handler);
    // Serves this thread's pending work until the wall-clock date (seconds),
    // or returns earlier.
    void (*runLoopUntil)(double wallDate);
    // Wall-clock seconds: what dates are made of. Can jump when the clock is set.
    double (*wallClockNow)();
    // Seconds from a fixed point that never jumps: what deadlines are made of.
    double (*monotonicNow)();
    Lock* (*createLock)();
    void (*lock)(Lock* lock);
    void (*unlock)(Lock* lock);
    void (*releaseLock)(Lock* lock);
};

} // namespace kestrum::platform
