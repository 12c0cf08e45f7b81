// Stop signals as every POSIX backend handles them, with one addition: what
// the keyboard and pointer hold goes back before a stop ends the process.
#include "platform/posix/posix.h"
#include "platform/wayland/wayland.h"

namespace kestrum::wayland {
namespace {

void leaveSection() { posix::releaseStopSignals(putBack); }

} // namespace

const platform::ProcessServices& processServices() {
    static const platform::ProcessServices table{posix::processServices().holdStopSignals,
                                                 posix::stopRequested, leaveSection};
    return table;
}

} // namespace kestrum::wayland
