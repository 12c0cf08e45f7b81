#include "platform/linux/synthetic_events.h"

#include "platform/posix/posix.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cmath>
#include <ctime>

namespace kestrum::linuxdesk {

void sleepPrecisely(std::uint32_t micros) {
    static const bool precise = [] {
        prctl(PR_SET_TIMERSLACK, 1UL);
        return true;
    }();
    (void)precise;
    posix::sleepMicroseconds(micros);
}

void sleepThrough(double seconds) {
    if (!(seconds > 0)) return;
    const double whole = std::floor(seconds);
    timespec left{static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace kestrum::linuxdesk
