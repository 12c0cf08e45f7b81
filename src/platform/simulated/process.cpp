/*
 * Models stop signals: hold and release bracket nested sections counted in stopHolds. A stop
 * arriving inside one is noted once in pendingStop. The process ends by it when the outermost
 * section is left, or at once outside any section.
 */
#include "platform/simulated/internal.h"

namespace kestrum::simulated::detail {

// Once ended, the process does nothing more that a parent could see.
void endBySignal(int signal) {
    if (world().endedBy != 0) return;
    record("endBySignal", joinArgs(signal));
    world().endedBy = signal;
}

void holdStopSignals() { ++world().stopHolds; }

bool stopRequested() { return world().pendingStop != 0; }

void releaseStopSignals() {
    World& w = world();
    if (w.stopHolds == 0 || --w.stopHolds > 0) return;
    if (w.pendingStop != 0) endBySignal(w.pendingStop);
}

void stopArrives() {
    World& w = world();
    if (w.stopHolds == 0) {
        endBySignal(w.stopSignal);
    } else if (w.pendingStop == 0) {
        w.pendingStop = w.stopSignal;
    }
}

} // namespace kestrum::simulated::detail
