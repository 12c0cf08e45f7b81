// Stop signals deferred while an action holds input down. The handler is in
// place only inside a section and does nothing but note the signal; outside,
// each signal has the disposition the process started with, so an idle agent
// dies at once on SIGTERM, and a signal the parent ignores stays ignored.
//
// A backend that leaves something set up between commands (keycodes bound
// for typing) keeps a standing hold as long as it does, so that a stop
// arriving while the agent is idle is noted too, and the backend can put
// its state back before the process ends.
#include "platform/posix/posix.h"

#include <csignal>
#include <signal.h>

namespace kestrum::posix {
namespace {

constexpr int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr std::size_t signalCount = std::size(stopSignals);

volatile std::sig_atomic_t pendingStop = 0;
int holds = 0;             // sections entered, the standing hold included
bool standingHeld = false; // the backend's hold between commands
struct sigaction saved[signalCount];
bool watched[signalCount];
void (*atSectionEnd)() = nullptr;

// The first stop counts; a later one of another kind does not replace it.
extern "C" void noteStop(int signal) {
    if (pendingStop == 0) pendingStop = signal;
}

void watchStopSignals() {
    struct sigaction action {};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : stopSignals) sigaddset(&action.sa_mask, signal);
    // Calls in progress (the X connection's reads, say) go on; a pause is
    // cut short by its own loop.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < signalCount; ++i) {
        sigaction(stopSignals[i], nullptr, &saved[i]);
        watched[i] = saved[i].sa_handler != SIG_IGN;
        if (watched[i]) sigaction(stopSignals[i], &action, nullptr);
    }
}

void restoreStopSignals() {
    for (std::size_t i = 0; i < signalCount; ++i) {
        if (watched[i]) sigaction(stopSignals[i], &saved[i], nullptr);
    }
}

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : stopSignals) sigaddset(&set, signal);
    return set;
}

// A stop the kernel holds back while the stop signals are blocked: it has
// arrived, but no handler has noted it yet.
bool stopWaitingInKernel() {
    sigset_t waiting;
    sigemptyset(&waiting);
    if (sigpending(&waiting) != 0) return false;
    for (std::size_t i = 0; i < signalCount; ++i) {
        if (watched[i] && sigismember(&waiting, stopSignals[i]) == 1) return true;
    }
    return false;
}

// The stop signals are blocked while the last section ends and the handlers
// go: a stop noted before that, or held back by the kernel since, waits for
// the backend to put its state back and then ends the process; unblocking
// delivers it under the disposition the process started with, the default.
void stopWatching(void (*beforeEnd)()) {
    const sigset_t stops = stopSet();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &stops, &before);
    restoreStopSignals();
    if (atSectionEnd != nullptr) atSectionEnd();
    const bool stopping = pendingStop != 0 || stopWaitingInKernel();
    if (stopping && beforeEnd != nullptr) beforeEnd();
    const int signal = pendingStop;
    if (signal != 0) std::signal(signal, SIG_DFL);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (signal != 0) std::raise(signal);
}

} // namespace

void holdStopSignals() {
    if (holds++ == 0) watchStopSignals();
}

void releaseStopSignals() { releaseStopSignals(nullptr); }

bool stopRequested() { return pendingStop != 0; }

void releaseStopSignals(void (*beforeEnd)()) {
    if (holds == 0) return;
    --holds;
    if (holds == 0) {
        stopWatching(beforeEnd);
    } else if (holds == 1 && standingHeld && pendingStop != 0) {
        // An action ended by a stop and only the standing hold is left: the
        // backend's state goes back now, before anything reaches the parent,
        // and the process ends.
        standingHeld = false;
        holds = 0;
        stopWatching(beforeEnd);
    }
}

void holdStanding() {
    if (standingHeld) return;
    standingHeld = true;
    holdStopSignals();
}

bool holdingStanding() { return standingHeld; }

void releaseStanding(void (*beforeEnd)()) {
    if (!standingHeld) return;
    standingHeld = false;
    releaseStopSignals(beforeEnd);
}

void setSectionEndHook(void (*hook)()) { atSectionEnd = hook; }

} // namespace kestrum::posix
