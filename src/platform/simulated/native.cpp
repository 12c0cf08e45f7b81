// Until a desktop backend is linked, the executable runs on the simulated
// desktop in its default state (nothing granted, no application known,
// nothing posted to any desktop), talking to its parent through the real
// standard streams and ended by real stop signals.
#include "platform/posix/posix.h"
#include "platform/simulated/simulated.h"

namespace kestrum::platform {

const Platform& nativePlatform() {
    static const Platform table = [] {
        Platform built = simulated::simulatedPlatform();
        built.streams = {
            .lineBufferOutput = posix::lineBufferOutput,
            .writeOutput = posix::writeOutput,
            .flushOutput = posix::flushOutput,
            .writeError = posix::writeError,
            .readInput = posix::readInput,
        };
        built.process = {
            .holdStopSignals = posix::holdStopSignals,
            .stopRequested = posix::stopRequested,
            .releaseStopSignals = posix::releaseStopSignals,
        };
        return built;
    }();
    return table;
}

} // namespace kestrum::platform
