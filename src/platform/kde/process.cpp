// Stop signals as every POSIX backend handles them, with one addition: what
// the keyboard and pointer hold, and the user's selections, go back before a
// stop ends the process.
#include "platform/kde/kde.h"
#include "platform/posix/posix.h"

namespace kestrum::kde {
namespace {

void leaveSection() { posix::releaseStopSignals(putBack); }

} // namespace

const platform::ProcessServices& processServices() {
    static const platform::ProcessServices table{posix::processServices().holdStopSignals,
                                                 posix::stopRequested, leaveSection};
    return table;
}

} // namespace kestrum::kde
