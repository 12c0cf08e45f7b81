// The clocks and the pause. Windows' default timer ticks every 15.6 ms,
// which would stretch the 3 ms after every typed character five times over:
// a pause waits on a high-resolution timer, or, where the system has none,
// with the timer resolution raised to 1 ms. A stop ends the wait early.
#include "platform/windows/internal.h"

#include <mmsystem.h>

namespace kestrum::windows {
namespace {

// Windows 10 1803 and later; absent from older headers.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr double unixEpochTicks = 116444736000000000.0;

HANDLE preciseTimer() {
    static const HANDLE timer = [] {
        HANDLE made = CreateWaitableTimerExW(nullptr, nullptr,
                                             CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                             TIMER_ALL_ACCESS);
        if (made == nullptr) timeBeginPeriod(1);
        return made;
    }();
    return timer;
}

} // namespace

double wallClockNow() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (static_cast<double>(ticks) - unixEpochTicks) / 1e7;
}

double monotonicNow() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER hertz{};
        QueryPerformanceFrequency(&hertz);
        return hertz.QuadPart;
    }();
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency);
}

void sleepMicroseconds(std::uint32_t micros) {
    if (micros == 0 || stopRequested()) return;
    const HANDLE timer = preciseTimer();
    if (timer != nullptr) {
        LARGE_INTEGER due{};
        due.QuadPart = -static_cast<LONGLONG>(micros) * 10; // relative, in 100 ns
        if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
            const HANDLE waits[] = {timer, stopEvent()};
            WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            return;
        }
    }
    WaitForSingleObject(stopEvent(), (micros + 999) / 1000);
}

} // namespace kestrum::windows
