#include "platform/x11/x11.h"

#include <cmath>

namespace kestrum::x11 {

// The protocol carries pointer positions as signed 16-bit numbers. The value
// is clamped while still a double, so that no out-of-range or infinite value
// is ever converted to an integer; NaN names no place at all.
std::optional<int> coordinate(double value) {
    if (std::isnan(value)) return std::nullopt;
    constexpr double lowest = -32768.0;
    constexpr double highest = 32767.0;
    const double clamped = std::fmin(std::fmax(value, lowest), highest);
    return static_cast<int>(std::lround(clamped));
}

} // namespace kestrum::x11
