// The X11 desktop that DISPLAY names, as one table. Events are the shared
// Linux records, posted through XTest; input and the screen are allowed to
// whoever can reach the display; the rest is what every Linux desktop
// answers.
#include "platform/linux/desktop_services.h"
#include "platform/linux/held_output.h"
#include "platform/linux/idle_input.h"
#include "platform/linux/synthetic_events.h"
#include "platform/linux/within_memory.h"
#include "platform/posix/posix.h"
#include "platform/x11/x11.h"

#include <unistd.h>

namespace kestrum::x11 {
namespace {

// Asked afresh for every command: a server that went away is noticed here
// and a new one is connected to, so the agent outlives a server restart.
bool isProcessTrusted() { return reconnect() && offersInput(); }

bool screenReachable() { return reconnect(); }

// Borrowed keycodes stay bound between commands, for clients that translate
// their keys late; once the parent has been quiet a while, and the client
// has translated the last of them, they go back. An agent that is ending (a
// stop, a closed pipe, the end of its input) waits for that.
void tidy(bool ending) { giveBackBorrowed(ending); }

void tidyEnding() { tidy(true); }

// The locks that typing changed are as they were before anything reaches
// the parent: a reply marks a keyboard in the state it was found in.
void writeOutput(std::string_view bytes) {
    restoreLocks();
    linuxdesk::writeTidyingOnStop(STDOUT_FILENO, bytes, tidyEnding);
}

void flushOutput() {
    restoreLocks();
    posix::flushOutput();
}

std::ptrdiff_t readInput(char* buffer, std::size_t capacity) {
    return linuxdesk::readTidyingWhenIdle(STDIN_FILENO, buffer, capacity, linuxdesk::idleSeconds,
                                          tidy);
}

// What the keyboard side changed (locks, borrowed keycodes) goes back before
// a stop ends the process, so that the keyboard is left as it was found.
void releaseStopSignals() { posix::releaseStopSignals(putKeyboardBack); }

} // namespace

const platform::Platform& platformTable() {
    static const platform::Platform table{
        .events =
            {
                .createSource = linuxdesk::withinMemory<createSource>,
                .createMouseEvent = linuxdesk::createMouseEvent,
                .setIntegerField = linuxdesk::setIntegerField,
                .createScrollWheelEvent = linuxdesk::createScrollWheelEvent,
                .createKeyboardEvent = linuxdesk::createKeyboardEvent,
                .setFlags = linuxdesk::setFlags,
                .setUnicodeString = linuxdesk::setUnicodeString,
                .prepareText = linuxdesk::withinMemory<prepareText>,
                .post = linuxdesk::withinMemory<post>,
                .release = linuxdesk::release,
                .sleepMicroseconds = sleepNoting,
            },
        .permissions =
            {
                .isProcessTrusted = isProcessTrusted,
                .preflightScreenCapture = screenReachable,
                .requestScreenCapture = screenReachable,
                .createAppleEventAddress = linuxdesk::createAppleEventAddress,
                .releaseAppleEventAddress = linuxdesk::releaseAppleEventAddress,
                .determinePermissionToAutomate = linuxdesk::determinePermissionToAutomate,
                .isOperatingSystemAtLeast = linuxdesk::isOperatingSystemAtLeast,
                .openLibrary = linuxdesk::openLibrary,
                .lookupPreflight = linuxdesk::lookupPreflight,
                .lookupRequest = linuxdesk::lookupRequest,
                .createServiceName = linuxdesk::createServiceName,
                .automationSupported = linuxdesk::automationSupported,
            },
        .applications =
            {
                .isRunning = linuxdesk::isRunning,
                .locate = linuxdesk::locate,
                .openApplication = linuxdesk::openApplication,
                .runLoopUntil = linuxdesk::runLoopUntil,
                .wallClockNow = posix::wallClockNow,
                .monotonicNow = posix::monotonicNow,
                .createLock = posix::createLock,
                .lock = posix::lock,
                .unlock = posix::unlock,
                .releaseLock = posix::releaseLock,
            },
        .streams =
            {
                .lineBufferOutput = posix::lineBufferOutput,
                .writeOutput = writeOutput,
                .flushOutput = flushOutput,
                .writeError = posix::writeError,
                .readInput = readInput,
            },
        .process =
            {
                .holdStopSignals = posix::holdStopSignals,
                .stopRequested = posix::stopRequested,
                .releaseStopSignals = releaseStopSignals,
            },
    };
    return table;
}

} // namespace kestrum::x11
