// On a Mac the executable drives the real desktop through the frameworks and
// talks to its parent through the POSIX standard streams, as one table.
#include "platform/macos/internal.h"
#include "platform/posix/posix.h"

namespace kestrum::platform {

const Platform& nativePlatform() {
    static const Platform table{
        .events =
            {
                .createSource = macos::createSource,
                .createMouseEvent = macos::createMouseEvent,
                .setIntegerField = macos::setIntegerField,
                .createScrollWheelEvent = macos::createScrollWheelEvent,
                .createKeyboardEvent = macos::createKeyboardEvent,
                .setFlags = macos::setFlags,
                .setUnicodeString = macos::setUnicodeString,
                .prepareText = macos::prepareText,
                .post = macos::post,
                .release = macos::release,
                .sleepMicroseconds = posix::sleepMicroseconds,
            },
        .permissions =
            {
                .isProcessTrusted = macos::isProcessTrusted,
                .preflightScreenCapture = macos::preflightScreenCapture,
                .requestScreenCapture = macos::requestScreenCapture,
                .createAppleEventAddress = macos::createAppleEventAddress,
                .releaseAppleEventAddress = macos::releaseAppleEventAddress,
                .determinePermissionToAutomate = macos::determinePermissionToAutomate,
                .isOperatingSystemAtLeast = macos::isOperatingSystemAtLeast,
                .openLibrary = macos::openLibrary,
                .lookupPreflight = macos::lookupPreflight,
                .lookupRequest = macos::lookupRequest,
                .createServiceName = macos::createServiceName,
                .automationSupported = macos::automationSupported,
            },
        .applications =
            {
                .isRunning = macos::isRunning,
                .locate = macos::locate,
                .openApplication = macos::openApplication,
                .runLoopUntil = macos::runLoopUntil,
                .wallClockNow = macos::wallClockNow,
                .monotonicNow = posix::monotonicNow,
                .createLock = macos::createLock,
                .lock = macos::lock,
                .unlock = macos::unlock,
                .releaseLock = macos::releaseLock,
            },
        .streams =
            {
                .lineBufferOutput = posix::lineBufferOutput,
                .writeOutput = posix::writeOutput,
                .flushOutput = posix::flushOutput,
                .writeError = posix::writeError,
                .readInput = posix::readInput,
            },
        .process =
            {
                .holdStopSignals = posix::holdStopSignals,
                .stopRequested = posix::stopRequested,
                .releaseStopSignals = posix::releaseStopSignals,
            },
    };
    return table;
}

} // namespace kestrum::platform
