// The virtual clock: the program's sleeps, both of its clocks and its
// run-loop slices run on the simulated world's time, so that a wait of
// minutes costs nothing. The C library's calls come here from the program's
// own objects only (the link wraps them); Foundation's are taken over for
// the whole process.
// https://developer.apple.com/documentation/foundation/nsdate/timeintervalsincereferencedate
// https://developer.apple.com/documentation/foundation/runloop/run(until:)
// https://developer.apple.com/documentation/foundation/port
#include "internal.h"

#import <Foundation/Foundation.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <set>
#include <vector>

extern "C" int __real_clock_gettime(clockid_t clock, timespec* time);

namespace kestrum::fake {
namespace {

using simulated::joinArgs;
using simulated::record;

constexpr std::int64_t microsPerSecond = 1000000;

timespec timespecOf(double seconds) {
    const double whole = std::floor(seconds);
    return {static_cast<time_t>(whole), static_cast<long>(std::llround((seconds - whole) * 1e9))};
}

// What the fake keeps of a run loop: the ports attached to it, which it
// holds, and the modes in which it has an input source. Like the run loop of
// a thread, it lasts for the process: the backend attaches its port once per
// thread.
struct Sources {
    std::vector<NSPort*> ports;
    std::set<std::string> modes;
};

// Never destroyed: the ports it holds stay reachable to the end, as the
// run loops' own would.
std::map<const void*, Sources>& sourcesOf() {
    static auto* const all = new std::map<const void*, Sources>;
    return *all;
}

double wallClock(id, SEL) {
    if (inProgram(__builtin_return_address(0))) record("wallClockNow");
    return simulated::wallNow();
}

// "If no input sources or timers are attached to the run loop, this method
// exits immediately"; otherwise it runs until the date, serving what falls
// due on the way (an answer the world delivers late).
void runUntilDate(id self, SEL, NSDate* limitDate) {
    if (limitDate == nil) {
        violation("-[NSRunLoop runUntilDate:]", "nil date");
        return;
    }
    const double until = [limitDate timeIntervalSinceReferenceDate];
    record("runLoopUntil", joinArgs(until - simulated::wallNow()));
    simulated::World& world = simulated::world();
    const auto sources = sourcesOf().find(self);
    const bool hasSource = sources != sourcesOf().end() &&
                           sources->second.modes.count(utf8Of(NSDefaultRunLoopMode)) > 0;
    if (world.runLoopReturnsAtOnce || !hasSource) {
        simulated::advance(world.atOnceCostMicros);
        return;
    }
    simulated::advance(std::llround((until - simulated::wallNow()) * 1e6));
}

void addPort(id self, SEL, NSPort* port, NSString* mode) {
    if (port == nil || mode == nil) {
        violation("-[NSRunLoop addPort:forMode:]", "nil port or mode");
        return;
    }
    // The run loop keeps the port for as long as it is attached.
    Sources& sources = sourcesOf()[self];
    sources.ports.push_back([port retain]);
    sources.modes.insert(utf8Of(mode));
}

void noInitialization(id, SEL) {}

} // namespace
} // namespace kestrum::fake

using namespace kestrum;
using namespace kestrum::fake;

// A port that never receives anything: what a run loop waits on when it
// must wait. GNUstep's own ports are sockets in a folder of their own, which
// the fake Mac has no use for.
@interface KestrumFakeInertPort : NSPort
@end

@implementation KestrumFakeInertPort

+ (void)load {
    Class runLoop = objc_getClass("NSRunLoop");
    replaceMethod(runLoop, @selector(runUntilDate:), asMethod(runUntilDate));
    replaceMethod(runLoop, @selector(addPort:forMode:), asMethod(addPort));
    for (Class date : {objc_getClass("NSDate"), objc_getClass("NSGDate")}) {
        if (date != nil) {
            replaceMethod(date, @selector(timeIntervalSinceReferenceDate),
                          asMethod(wallClock), true);
        }
    }
    // Before anything asks for a port: GNUstep's set-up of its socket ports
    // makes a folder in /tmp.
    Class port = objc_getClass("NSPort");
    replaceMethod(port, @selector(initialize), asMethod(noInitialization), true);
    replaceMethod(port, @selector(port), asMethod(+[](id, SEL) -> id {
                      return [[[KestrumFakeInertPort alloc] init] autorelease];
                  }),
                  true);
}

@end

// "The nanosleep() function shall fail if: [EINVAL] The rqtp argument
// specified a nanosecond value less than zero or greater than or equal to
// 1000 million." A stop that has arrived ends the sleep at once, as the
// signal would.
extern "C" int __wrap_nanosleep(const timespec* request, timespec* remaining) {
    if (request == nullptr || request->tv_nsec < 0 || request->tv_nsec >= 1000000000 ||
        request->tv_sec < 0) {
        violation("nanosleep", "not a valid time to sleep");
        errno = EINVAL;
        return -1;
    }
    const std::int64_t micros =
        static_cast<std::int64_t>(request->tv_sec) * microsPerSecond + request->tv_nsec / 1000;
    record("sleep", joinArgs(micros));
    simulated::advance(simulated::world().pendingStop != 0 ? 0 : micros);
    if (remaining != nullptr) *remaining = {0, 0};
    return 0;
}

extern "C" int __wrap_clock_gettime(clockid_t clock, timespec* time) {
    if (clock == CLOCK_MONOTONIC) {
        record("monotonicNow");
        const std::int64_t now = simulated::world().now;
        *time = {static_cast<time_t>(now / microsPerSecond),
                 static_cast<long>(now % microsPerSecond) * 1000};
        return 0;
    }
    if (clock == CLOCK_REALTIME) {
        record("wallClockNow");
        *time = timespecOf(simulated::wallNow());
        return 0;
    }
    return __real_clock_gettime(clock, time);
}
