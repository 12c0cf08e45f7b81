// Stop signals as every POSIX backend handles them, with one addition: the
// keycodes that typing borrowed go back before a stop ends the process, so
// that the keymap is left as it was found.
#include "platform/posix/posix.h"
#include "platform/x11/x11.h"

namespace kestrum::x11 {
namespace {

void leaveSection() { posix::releaseStopSignals(putKeymapBack); }

} // namespace

const platform::ProcessServices& processServices() {
    static const platform::ProcessServices table{posix::processServices().holdStopSignals,
                                                 posix::stopRequested, leaveSection};
    return table;
}

} // namespace kestrum::x11
