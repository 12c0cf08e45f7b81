// The Windows desktop, as one table: input through SendInput to the input
// desktop, the standard streams through their handles, stops through the
// console control handler.
#include "platform/synthetic_events.h"
#include "platform/windows/internal.h"

namespace kestrum::platform {

const Platform& nativePlatform() {
    using namespace kestrum::windows;
    static const Platform table{
        .events = {.createSource = createSource,
                   .createMouseEvent = synthetic::createMouseEvent,
                   .setIntegerField = synthetic::setIntegerField,
                   .createScrollWheelEvent = synthetic::createScrollWheelEvent,
                   .createKeyboardEvent = synthetic::createKeyboardEvent,
                   .setFlags = synthetic::setFlags,
                   .setUnicodeString = synthetic::setUnicodeString,
                   .prepareText = prepareText,
                   .post = post,
                   .release = synthetic::release,
                   .sleepMicroseconds = sleepMicroseconds},
        .permissions = {.isProcessTrusted = inputDesktopReachable,
                        .preflightScreenCapture = screenCaptureAllowed,
                        .requestScreenCapture = screenCaptureAllowed,
                        .createAppleEventAddress = createAppleEventAddress,
                        .releaseAppleEventAddress = releaseAppleEventAddress,
                        .determinePermissionToAutomate = determinePermissionToAutomate,
                        .isOperatingSystemAtLeast = isOperatingSystemAtLeast,
                        .openLibrary = openLibrary,
                        .lookupPreflight = lookupPreflight,
                        .lookupRequest = lookupRequest,
                        .createServiceName = createServiceName,
                        .automationSupported = automationSupported},
        .applications = {.isRunning = isRunning,
                         .locate = locate,
                         .openApplication = openApplication,
                         .runLoopUntil = runLoopUntil,
                         .wallClockNow = wallClockNow,
                         .monotonicNow = monotonicNow,
                         .createLock = createLock,
                         .lock = lock,
                         .unlock = unlock,
                         .releaseLock = releaseLock},
        .streams = {.lineBufferOutput = lineBufferOutput,
                    .writeOutput = writeOutput,
                    .flushOutput = flushOutput,
                    .writeError = writeError,
                    .readInput = readInput},
        .process = {.holdStopSignals = holdStopSignals,
                    .stopRequested = stopRequested,
                    .releaseStopSignals = releaseStopSignals},
    };
    return table;
}

} // namespace kestrum::platform
