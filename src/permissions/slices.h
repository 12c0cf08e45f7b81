// The clocks that bounded waits are made of. A deadline lives on the
// monotonic clock, so someone setting the system date while a prompt is on
// screen neither stretches a wait nor cuts it short; the run loop only
// understands dates, so one slice still runs until the wall-clock now plus
// its length.
#pragma once

#include "core/agent.h"

namespace kestrum {

// A point on the monotonic clock the given number of seconds from now.
double deadlineAfter(const Agent& agent, double seconds);

// Whether the monotonic now is strictly earlier than the deadline.
bool beforeDeadline(const Agent& agent, double deadline);

// Serves this thread's run loop for about the given seconds, or less when it
// returns early.
void runSlice(const Agent& agent, double seconds);

} // namespace kestrum
