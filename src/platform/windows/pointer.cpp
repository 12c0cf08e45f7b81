// The pointer in SendInput's absolute units, which span the virtual desktop
// (every monitor) from 0 to 65535 on each axis, and the wheel in notches.
#include "platform/windows/internal.h"

#include <algorithm>
#include <cmath>

namespace kestrum::windows {
namespace {

constexpr std::int64_t notchesAtMost = wheelInputCapacity / 2;

INPUT wheelNotch(DWORD flag, int direction) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flag;
    input.mi.mouseData = static_cast<DWORD>(direction * WHEEL_DELTA);
    return input;
}

// The magnitude in 64 bits: the most negative 32-bit count has no 32-bit
// opposite.
std::size_t notches(std::int32_t count, DWORD flag, int direction, INPUT* out) {
    const std::int64_t magnitude = count < 0 ? -static_cast<std::int64_t>(count) : count;
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(magnitude, notchesAtMost));
    const int sign = count < 0 ? -direction : direction;
    for (std::size_t i = 0; i < n; ++i) out[i] = wheelNotch(flag, sign);
    return n;
}

// To nearest, ties away from zero, in exact steps: mingw's round() takes
// 0.49999999999999994 to 1.
double nearest(double value) {
    const double whole = std::trunc(value);
    return std::fabs(value - whole) >= 0.5 ? whole + std::copysign(1.0, value) : whole;
}

} // namespace

VirtualDesktop virtualDesktop() {
    VirtualDesktop desktop{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                           GetSystemMetrics(SM_CXVIRTUALSCREEN),
                           GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    // No desktop metrics (a service without a window station): the primary
    // monitor's, or one pixel, so that the mapping stays defined.
    if (desktop.width <= 0 || desktop.height <= 0) {
        desktop = {0, 0, std::max(GetSystemMetrics(SM_CXSCREEN), 1),
                   std::max(GetSystemMetrics(SM_CYSCREEN), 1)};
    }
    return desktop;
}

std::optional<LONG> absoluteCoordinate(double value, int origin, int size) {
    if (std::isnan(value) || size <= 0) return std::nullopt;
    // Clamped as doubles first: a coordinate such as 1e300 has no integer.
    const double first = origin;
    const double last = static_cast<double>(origin) + size - 1;
    const double pixel = std::clamp(nearest(value), first, last);
    const long long offset = static_cast<long long>(pixel) - origin;
    // ceil(offset · 65536 / size) in integers: Windows takes a coordinate n
    // to pixel floor(n · size / 65536), which is then exactly `offset`.
    return static_cast<LONG>((offset * 65536 + size - 1) / size);
}

// Windows' wheel is positive away from the user (up), as the protocol's dy
// is; its tilt is positive to the right, where the protocol's dx is
// positive to the left.
std::size_t wheelInputs(std::int32_t lines, std::int32_t columns, INPUT* out) {
    const std::size_t vertical = notches(lines, MOUSEEVENTF_WHEEL, 1, out);
    return vertical + notches(columns, MOUSEEVENTF_HWHEEL, -1, out + vertical);
}

} // namespace kestrum::windows
