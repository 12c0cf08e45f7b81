#include "platform/simulated/internal.h"

#include <cmath>

namespace kestrum::simulated::detail {

using platform::Lock;

bool isRunning(const std::string& bundleId) {
    record("isRunning", bundleId);
    auto found = world().applications.find(bundleId);
    if (found == world().applications.end()) return false;
    const Application& app = found->second;
    if (app.running) return true;
    if (!app.launchedAt || !app.runsAfterLaunch) return false;
    return world().now >= *app.launchedAt + std::llround(*app.runsAfterLaunch * 1e6);
}

std::optional<std::string> locate(const std::string& bundleId) {
    record("locate", bundleId);
    auto found = world().applications.find(bundleId);
    if (found == world().applications.end()) return std::nullopt;
    return found->second.location;
}

void openApplication(const std::string& location, const platform::OpenConfiguration& configuration,
                     platform::LaunchHandler handler) {
    record("openApplication",
           joinArgs(location, configuration.activates ? "activates" : "background",
                    configuration.hides ? "hidden" : "shown"));
    for (auto& [bundleId, app] : world().applications) {
        if (app.location == location) app.launchedAt = world().now;
    }
    if (handler) handler();
}

void runLoopUntil(double wallDate) {
    record("runLoopUntil", joinArgs(wallDate - wallNow()));
    World& w = world();
    if (w.runLoopReturnsAtOnce) {
        advance(w.atOnceCostMicros);
        return;
    }
    // The slice is measured when it starts: a wall clock that jumps during
    // it does not stretch or cut it.
    advance(std::llround((wallDate - wallNow()) * 1e6));
}

double wallClockNow() {
    record("wallClockNow");
    return wallNow();
}

double monotonicNow() {
    record("monotonicNow");
    return static_cast<double>(world().now) / 1e6;
}

struct SimLock {
    std::mutex mutex;
};

Lock* createLock() {
    record("createLock");
    ++world().liveLocks;
    return reinterpret_cast<Lock*>(new SimLock);
}

void lock(Lock* lock) {
    reinterpret_cast<SimLock*>(lock)->mutex.lock();
    record("lock");
}

void unlock(Lock* lock) {
    record("unlock");
    reinterpret_cast<SimLock*>(lock)->mutex.unlock();
}

void releaseLock(Lock* lock) {
    record("releaseLock");
    --world().liveLocks;
    delete reinterpret_cast<SimLock*>(lock);
}


} // namespace kestrum::simulated::detail
