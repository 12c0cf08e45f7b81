// mutter's session, as one table. The agent starts its remote-desktop
// session when first asked whether it may post input, keeps it for as long
// as it runs, and ends it with its input. The user's clipboard comes back
// once the agent has been idle a while, at a stop and at the end of its
// input, and before a stop or a closed standard output ends the agent; while
// the agent waits for commands it answers the requests for what it put on
// the clipboard.
#include "platform/gnome/gnome.h"
#include "platform/linux/desktop_services.h"
#include "platform/linux/held_output.h"
#include "platform/linux/idle_input.h"
#include "platform/linux/synthetic_events.h"
#include "platform/linux/within_memory.h"
#include "platform/posix/posix.h"

#include <glib.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace kestrum::gnome {
namespace {

// --- what the agent answers while it waits ---

struct Waiting {
    bool acquired = false;
    gint priority = 0;
    GPollFD fds[31];
    gint count = 0;
};

Waiting& waiting() {
    static Waiting w;
    return w;
}

std::size_t prepareWait(pollfd* fds, std::size_t capacity, int* timeoutMs) {
    Waiting& w = waiting();
    GMainContext* context = g_main_context_default();
    w.acquired = g_main_context_acquire(context);
    if (!w.acquired) return 0;
    g_main_context_prepare(context, &w.priority);
    const gint room = static_cast<gint>(std::min(capacity, std::size(w.fds)));
    w.count = std::min(g_main_context_query(context, w.priority, timeoutMs, w.fds, room), room);
    for (gint i = 0; i < w.count; ++i) {
        fds[i] = {w.fds[i].fd, static_cast<short>(w.fds[i].events), 0};
    }
    return static_cast<std::size_t>(w.count);
}

void handleWait(const pollfd* fds, std::size_t count) {
    Waiting& w = waiting();
    if (!w.acquired) return;
    for (std::size_t i = 0; i < count && i < static_cast<std::size_t>(w.count); ++i) {
        w.fds[i].revents = static_cast<gushort>(fds[i].revents);
    }
    GMainContext* context = g_main_context_default();
    if (g_main_context_check(context, w.priority, w.fds, w.count)) g_main_context_dispatch(context);
    g_main_context_release(context);
    w.acquired = false;
    serveClipboard();
}

// Everything the agent changed goes back; then nothing is held.
void putBackAll() {
    putBack();
    posix::releaseStanding(putBack);
}

void tidy(bool ending) {
    putBackAll();
    if (ending) handOverClipboard();
}

std::ptrdiff_t readInput(char* buffer, std::size_t capacity) {
    static const linuxdesk::OtherInput bus{.prepare = prepareWait, .handle = handleWait};
    return linuxdesk::readTidyingWhenIdle(STDIN_FILENO, buffer, capacity, linuxdesk::idleSeconds,
                                          tidy, bus);
}

// A parent that stops reading, or closes its end, leaves nothing changed: a
// stop or the closed pipe puts everything back first.
void writeOutput(std::string_view bytes) {
    linuxdesk::writeTidyingOnStop(STDOUT_FILENO, bytes, putBackAll);
}

// --- the tables' entries ---

platform::EventSource* createSource(std::int32_t) {
    static int sessionMarker = 0;
    return startSession() ? reinterpret_cast<platform::EventSource*>(&sessionMarker) : nullptr;
}

bool post(std::uint32_t, platform::Event* event) { return postEvent(event); }

bool isProcessTrusted() { return startSession(); }

bool screenReachable() { return screenCastStarts(); }

// What the keyboard and pointer hold, and the user's clipboard, go back
// before a stop ends the process.
void releaseStopSignals() { posix::releaseStopSignals(putBack); }

} // namespace

void putBack() {
    releaseButtons();
    releaseKeys();
    relockCaps();
    restoreInputMethod();
    restoreClipboard();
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

} // namespace kestrum::gnome
