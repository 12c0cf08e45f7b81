// Stops deferred while an action holds input down, as stop signals are on
// POSIX systems. Windows stops a console process with a control event
// (Ctrl+C, Ctrl+Break, the console closing, logoff, shutdown), handled on a
// thread of its own. Outside every section the handler ends the process at
// once, as the default handler would, with the exit code of a process ended
// by Ctrl+C. Inside one it only notes the stop and wakes any pause; the
// action sees it, posts the releases it still owes and leaves, and leaving
// the outermost section ends the process with that code. Both sides take
// one lock, so an action never starts pressing while the handler ends the
// process, and a stop is never missed as a section ends.
//
// A process whose parent disabled Ctrl+C (CREATE_NEW_PROCESS_GROUP) is not
// sent it: that stop stays ignored, as a signal the parent ignores does.
#include "platform/windows/internal.h"

namespace kestrum::windows {
namespace {

SRWLOCK guard = SRWLOCK_INIT;
int holds = 0;           // sections entered
DWORD pending = 0;       // the control event noted, plus one; 0 for none
void (*endHook)(UINT) = nullptr;

void endProcess() {
    if (endHook != nullptr) {
        endHook(STATUS_CONTROL_C_EXIT);
        return;
    }
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// The console closing, logoff and shutdown end the process as soon as the
// handler returns: for those it waits for the action to let go and end the
// process itself (the system allows a few seconds).
BOOL WINAPI onControl(DWORD controlType) {
    const bool endsOnReturn = controlType == CTRL_CLOSE_EVENT ||
                              controlType == CTRL_LOGOFF_EVENT ||
                              controlType == CTRL_SHUTDOWN_EVENT;
    if (noteStop(controlType) && endsOnReturn) Sleep(INFINITE);
    return TRUE;
}

void installHandler() {
    static const bool installed = SetConsoleCtrlHandler(onControl, TRUE) != 0;
    (void)installed;
}

} // namespace

HANDLE stopEvent() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

bool noteStop(DWORD controlType) {
    AcquireSRWLockExclusive(&guard);
    if (holds == 0) {
        endProcess(); // with the lock held: no action can begin meanwhile
        ReleaseSRWLockExclusive(&guard);
        return false;
    }
    if (pending == 0) {
        pending = controlType + 1;
        SetEvent(stopEvent());
    }
    ReleaseSRWLockExclusive(&guard);
    return true;
}

void holdStopSignals() {
    installHandler();
    AcquireSRWLockExclusive(&guard);
    ++holds;
    ReleaseSRWLockExclusive(&guard);
}

bool stopRequested() {
    AcquireSRWLockShared(&guard);
    const bool stopping = pending != 0;
    ReleaseSRWLockShared(&guard);
    return stopping;
}

// Nothing of the desktop's is left changed between events on Windows (no
// keymap, no lock), so there is nothing to put back before the end.
void releaseStopSignals() {
    AcquireSRWLockExclusive(&guard);
    if (holds > 0) --holds;
    const bool ending = holds == 0 && pending != 0;
    if (ending) endProcess();
    ReleaseSRWLockExclusive(&guard);
}

void setEndHook(void (*hook)(UINT)) {
    AcquireSRWLockExclusive(&guard);
    endHook = hook;
    pending = 0;
    holds = 0;
    ResetEvent(stopEvent());
    ReleaseSRWLockExclusive(&guard);
}

} // namespace kestrum::windows
