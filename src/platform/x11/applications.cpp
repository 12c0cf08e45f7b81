// Applications are found by bundle identifier, which only exists on macOS:
// none is ever running or located, so nothing is launched. The clocks, the
// run loop and the lock are the POSIX ones.
#include "platform/posix/posix.h"
#include "platform/x11/x11.h"

#include <algorithm>
#include <cmath>

namespace kestrum::x11 {
namespace {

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

} // namespace

const platform::ApplicationServices& applicationServices() {
    static const platform::ApplicationServices table{
        isRunning,           locate,           openApplication,    runLoopUntil,
        posix::wallClockNow, posix::monotonicNow, posix::createLock, posix::lock,
        posix::unlock,       posix::releaseLock};
    return table;
}

} // namespace kestrum::x11
