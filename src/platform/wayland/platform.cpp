// The wlroots compositor that WAYLAND_DISPLAY or WAYLAND_SOCKET names, as one
// table. Input may be posted when the compositor offers both virtual devices
// and accepted them, the screen read when it offers screen capture to its
// clients. A compositor without the devices (they are wlroots' protocols)
// allows no input: the agent never falls back to X11, which would reach only
// the X clients under Xwayland. The keymap's borrowed characters stay bound
// between commands and go back once the agent has been idle a while, at a
// stop, when the parent closes the pipe and at the end of its input.
#include "platform/linux/desktop_services.h"
#include "platform/linux/held_output.h"
#include "platform/linux/idle_input.h"
#include "platform/linux/synthetic_events.h"
#include "platform/linux/within_memory.h"
#include "platform/posix/posix.h"
#include "platform/wayland/wayland.h"

#include <unistd.h>

namespace kestrum::wayland {
namespace {

// Asked afresh for every command: a compositor that went away is noticed
// here and a new one is connected to, so the agent outlives a restart.
bool isProcessTrusted() {
    const bool trusted = reconnect() && devicesReady();
    if (!trusted) explainUnready();
    return trusted;
}

bool screenReachable() { return reconnect() && offersScreenCapture(); }

// Once the agent has been idle a while, and the last borrowed press is taken
// as translated, the layout comes back; when the agent is ending, it waits
// for that.
void tidy(bool ending) {
    if (putBack(ending)) posix::releaseStanding(putBackEnding);
}

void tidyEnding() { tidy(true); }

std::ptrdiff_t readInput(char* buffer, std::size_t capacity) {
    return linuxdesk::readTidyingWhenIdle(STDIN_FILENO, buffer, capacity, linuxdesk::idleSeconds,
                                          tidy);
}

// A parent that stops reading, or closes its end, leaves no borrowed key
// bound: a stop or the closed pipe puts the layout back first.
void writeOutput(std::string_view bytes) {
    linuxdesk::writeTidyingOnStop(STDOUT_FILENO, bytes, tidyEnding);
}

// What the keyboard and pointer hold goes back before a stop ends the
// process.
void releaseStopSignals() { posix::releaseStopSignals(putBackEnding); }

} // namespace

bool putBack(bool wait) {
    releaseButtons();
    const bool done = putKeyboardBack(wait);
    roundTrip();
    return done;
}

void putBackEnding() { putBack(true); }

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
                .sleepMicroseconds = linuxdesk::sleepPrecisely,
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
                .flushOutput = posix::flushOutput,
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

} // namespace kestrum::wayland
