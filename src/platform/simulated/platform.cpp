// The simulated desktop as one table: every operation records its call on
// the world and answers what the test has set.
#include "platform/simulated/internal.h"

namespace kestrum::simulated {

// Gathers every detail operation into one seam table, each entry under the name of the function it
// points to. nativePlatform copies this table and then replaces only its streams and process
// parts.
const platform::Platform& simulatedPlatform() {
    using namespace detail;
    // The static is built on the first call and shared by every later one. Designated initializers
    // must follow the order in which the members are declared.
    static const platform::Platform table{
        .events =
            {
                .createSource = createSource,
                .createMouseEvent = createMouseEvent,
                .setIntegerField = setIntegerField,
                .createScrollWheelEvent = createScrollWheelEvent,
                .createKeyboardEvent = createKeyboardEvent,
                .setFlags = setFlags,
                .setUnicodeString = setUnicodeString,
                .prepareText = prepareText,
                .post = post,
                .release = release,
                .sleepMicroseconds = sleepMicroseconds,
            },
        .permissions =
            {
                .isProcessTrusted = isProcessTrusted,
                .preflightScreenCapture = preflightScreenCapture,
                .requestScreenCapture = requestScreenCapture,
                .createAppleEventAddress = createAppleEventAddress,
                .releaseAppleEventAddress = releaseAppleEventAddress,
                .determinePermissionToAutomate = determinePermissionToAutomate,
                .isOperatingSystemAtLeast = isOperatingSystemAtLeast,
                .openLibrary = openLibrary,
                .lookupPreflight = lookupPreflight,
                .lookupRequest = lookupRequest,
                .createServiceName = createServiceName,
                .automationSupported = automationSupported,
            },
        .applications =
            {
                .isRunning = isRunning,
                .locate = locate,
                .openApplication = openApplication,
                .runLoopUntil = runLoopUntil,
                .wallClockNow = wallClockNow,
                .monotonicNow = monotonicNow,
                .createLock = createLock,
                .lock = lock,
                .unlock = unlock,
                .releaseLock = releaseLock,
            },
        .streams =
            {
                .lineBufferOutput = lineBufferOutput,
                .writeOutput = writeOutput,
                .flushOutput = flushOutput,
                .writeError = writeError,
                .readInput = readInput,
            },
        .process =
            {
                .holdStopSignals = holdStopSignals,
                .stopRequested = stopRequested,
                .releaseStopSignals = releaseStopSignals,
            },
    };
    // The entries name free functions, and the state they touch lives in world(). Because of that,
    // reset() changes what they answer without rebuilding the table.
    return table;
}

} // namespace kestrum::simulated
