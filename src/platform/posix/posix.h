// Operations that every real backend on a POSIX system shares: the standard
// streams, the clocks, the plain sleep and the lock.
#pragma once

#include "platform/platform.h"

namespace kestrum::posix {

const platform::StreamServices& streamServices();

void sleepMicroseconds(std::uint32_t micros);
double wallClockNow();
double monotonicNow();
platform::Lock* createLock();
void lock(platform::Lock* lock);
void unlock(platform::Lock* lock);
void releaseLock(platform::Lock* lock);

} // namespace kestrum::posix
