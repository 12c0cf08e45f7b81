// Operations that every real backend on a POSIX system shares: the standard
// streams, the clocks, the plain sleep, the lock and the stop signals. Each
// is the seam's operation of the same name, for a backend's table to list.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <string_view>

namespace kestrum::posix {

// --- standard streams (streams.cpp) ---
void lineBufferOutput();
void writeOutput(std::string_view bytes);
void flushOutput();
void writeError(std::string_view bytes);
std::ptrdiff_t readInput(char* buffer, std::size_t capacity);
// All of the bytes to the descriptor, across short and interrupted writes;
// an error drops the rest unreported.
void writeAll(int descriptor, std::string_view bytes);

// --- stop signals (process.cpp) ---
void holdStopSignals();
// True once a stop signal arrived inside a section.
bool stopRequested();
// Leaves a section; leaving the outermost after a stop calls beforeEnd (when
// given) to put back what the backend changed, then ends the process by the
// signal.
void releaseStopSignals(void (*beforeEnd)());
// The same for a backend that has nothing to put back.
void releaseStopSignals();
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

// --- clocks, sleep and lock (time.cpp) ---

// Ends early only when a stop signal is pending.
void sleepMicroseconds(std::uint32_t micros);
double wallClockNow();
double monotonicNow();
platform::Lock* createLock();
void lock(platform::Lock* lock);
void unlock(platform::Lock* lock);
void releaseLock(platform::Lock* lock);

} // namespace kestrum::posix
