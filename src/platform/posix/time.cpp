#include "platform/posix/posix.h"

#include <cerrno>
#include <ctime>
#include <mutex>

namespace kestrum::posix {
namespace {

double secondsOf(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

// nanosleep with the remainder, so that a signal does not cut a pause short;
// only a stop does, since the action then ends anyway.
void sleepMicroseconds(std::uint32_t micros) {
    timespec left{static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
    while (!stopRequested() && nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

double wallClockNow() { return secondsOf(CLOCK_REALTIME); }

double monotonicNow() { return secondsOf(CLOCK_MONOTONIC); }

platform::Lock* createLock() { return reinterpret_cast<platform::Lock*>(new std::mutex); }

void lock(platform::Lock* lock) { reinterpret_cast<std::mutex*>(lock)->lock(); }

void unlock(platform::Lock* lock) { reinterpret_cast<std::mutex*>(lock)->unlock(); }

void releaseLock(platform::Lock* lock) { delete reinterpret_cast<std::mutex*>(lock); }

} // namespace kestrum::posix
