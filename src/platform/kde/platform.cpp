// KWin, in the KDE Plasma session that WAYLAND_DISPLAY or WAYLAND_SOCKET
// names, as one table. Input may be posted when KWin offers its fake input
// to this process, which it does for the programs a .desktop file
// authorises (X-KDE-Wayland-Interfaces) and in a session started without
// its permission checks; the screen may be read when it offers this process
// its screencast interface, under the same rules. A plain client is offered
// neither.
//
// A text leaves the locks and the user's selections as it found them before
// its reply reaches the parent; the copies of the selections that the agent
// then holds are served while it waits for the parent's next line.
#include "platform/diagnostics.h"
#include "platform/kde/devices.h"
#include "platform/kde/kde.h"
#include "platform/linux/desktop_services.h"
#include "platform/linux/idle_input.h"
#include "platform/linux/synthetic_events.h"
#include "platform/linux/within_memory.h"
#include "platform/posix/posix.h"

#include <poll.h>
#include <unistd.h>

namespace kestrum::kde {
namespace {

// Asked afresh for every command: a KWin that went away is noticed here and
// a new one is connected to, so the agent outlives a restart.
bool isProcessTrusted() {
    const bool trusted = reconnect() && devices().usable();
    if (!trusted) platform::explain(whyNoInput());
    return trusted;
}

bool screenReachable() { return reconnect() && offersScreencast(); }

void writeOutput(std::string_view bytes) {
    finishText();
    posix::writeOutput(bytes);
}

void flushOutput() {
    finishText();
    posix::flushOutput();
}

std::size_t prepareServing(pollfd* fds, std::size_t capacity, int* timeoutMs) {
    *timeoutMs = -1;
    const int fd = connectionDescriptor();
    if (capacity == 0 || fd < 0 || !servingClipboard()) return 0;
    flush();
    fds[0] = {fd, POLLIN, 0};
    return 1;
}

void serve(const pollfd* fds, std::size_t count) {
    if (count > 0 && fds[0].revents != 0) dispatchFor(0);
}

// Nothing stays set up between commands, so there is nothing to tidy.
void tidy(bool) { posix::releaseStanding(nullptr); }

std::ptrdiff_t readInput(char* buffer, std::size_t capacity) {
    static const linuxdesk::OtherInput serving{prepareServing, serve};
    return linuxdesk::readTidyingWhenIdle(STDIN_FILENO, buffer, capacity, linuxdesk::idleSeconds,
                                          tidy, serving);
}

// What the keyboard and pointer hold, and the user's selections, go back
// before a stop ends the process.
void releaseStopSignals() { posix::releaseStopSignals(putBack); }

} // namespace

void putBack() {
    releaseButtons();
    putKeyboardBack();
    putClipboardBack();
    devices().settle();
}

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

} // namespace kestrum::kde
