// Applications and the run loop on Windows: no application has a bundle
// identifier here, so none runs, none is found and nothing is launched;
// nothing is scheduled on the main thread, so a run-loop slice is a pause.
#include "platform/windows/internal.h"

#include <algorithm>
#include <cmath>

namespace kestrum::windows {

bool isRunning(const std::string&) { return false; }

std::optional<std::string> locate(const std::string&) { return std::nullopt; }

void openApplication(const std::string&, const platform::OpenConfiguration&,
                     platform::LaunchHandler) {}

// A wall clock that jumps cannot make one slice longer than a second.
void runLoopUntil(double wallDate) {
    const double seconds = std::clamp(wallDate - wallClockNow(), 0.0, 1.0);
    sleepMicroseconds(static_cast<std::uint32_t>(std::ceil(seconds * 1e6)));
}

// A slim reader-writer lock, taken exclusively: plain and non-recursive.
platform::Lock* createLock() {
    auto* lock = new SRWLOCK;
    InitializeSRWLock(lock);
    return reinterpret_cast<platform::Lock*>(lock);
}

void lock(platform::Lock* lock) { AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(lock)); }

void unlock(platform::Lock* lock) { ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(lock)); }

void releaseLock(platform::Lock* lock) { delete reinterpret_cast<SRWLOCK*>(lock); }

} // namespace kestrum::windows
