// Stop signals as every POSIX backend handles them, with one addition: what
// the keyboard side changed (locks, borrowed keycodes) goes back before a
// stop ends the process, so that the keyboard is left as it was found.
#include "platform/posix/posix.h"
#include "platform/x11/x11.h"

namespace kestrum::x11 {
namespace {

void leaveSection() { posix::releaseStopSignals(putKeyboardBack); }

} // namespace

const platform::ProcessServices& processServices() {
    static const platform::ProcessServices table{posix::processServices().holdStopSignals,
                                                 posix::stopRequested, leaveSection};
    return table;
}

} // namespace kestrum::x11
