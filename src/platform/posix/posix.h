// Operations that every real backend on a POSIX system shares: the standard
// streams, the clocks, the plain sleep, the lock and the stop signals.
#pragma once

#include "platform/platform.h"

namespace kestrum::posix {

const platform::StreamServices& streamServices();
const platform::ProcessServices& processServices();

// True once a stop signal arrived inside a section.
bool stopRequested();
// Leaves a section; leaving the outermost after a stop calls beforeEnd (when
// given) to put back what the backend changed, then ends the process by the
// signal.
void releaseStopSignals(void (*beforeEnd)());
// The standing hold of a backend that leaves state set up between commands:
// taken when it sets something up (inside an action or not), released once
// it has put everything back. While it is held, a stop is noted rather than
// fatal: an action that a stop cut short ends the process as it leaves its
// section, after beforeEnd; an idle agent ends once the backend has put its
// state back and released the hold (releasing it with a stop noted calls
// beforeEnd and ends the process).
void holdStanding();
bool holdingStanding();
void releaseStanding(void (*beforeEnd)());

// For tests only: called as the outermost section ends, once the handlers
// are gone and while the stop signals are still blocked, just before the
// pending stop is read.
void setSectionEndHook(void (*hook)());

// Ends early only when a stop signal is pending.
void sleepMicroseconds(std::uint32_t micros);
double wallClockNow();
double monotonicNow();
platform::Lock* createLock();
void lock(platform::Lock* lock);
void unlock(platform::Lock* lock);
void releaseLock(platform::Lock* lock);

} // namespace kestrum::posix
