// Process services: ending an action safely when the process is asked to
// stop (SIGTERM, SIGINT, SIGHUP) while it holds input down.
//
// An action that holds a button or key enters a section; a stop signal that
// arrives inside it is only noted, the action sees it, posts the releases it
// still owes and leaves. Leaving the outermost section after a stop ends the
// process by that very signal, so the parent still sees it killed by it.
// Outside every section a stop signal ends the process at once, as ever.
#pragma once

namespace kestrum::platform {

struct ProcessServices {
    // Enters a section in which a stop signal is deferred; sections nest.
    void (*holdStopSignals)();
    // True once a stop signal has arrived inside a section.
    bool (*stopRequested)();
    // Leaves a section. Leaving the outermost one after a stop ends the
    // process by the signal, with whatever the backend still had to put back
    // put back first; otherwise it returns.
    void (*releaseStopSignals)();
};

} // namespace kestrum::platform
