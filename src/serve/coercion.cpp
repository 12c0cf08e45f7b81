#include "serve/coercion.h"

#include <cmath>

namespace kestrum {
namespace {

// To the nearest integer, ties away from zero, the same on every system:
// the fraction is split off exactly and compared with one half. (mingw's
// round() takes 0.49999999999999994 to 1, as adding one half would.)
double nearestTiesAway(double value) {
    const double whole = std::trunc(value);
    return std::fabs(value - whole) >= 0.5 ? whole + std::copysign(1.0, value) : whole;
}

} // namespace

std::optional<double> number(const Value& value) {
    if (value.kind != Value::Kind::number) return std::nullopt;
    return value.number;
}

std::int64_t integer(const Value& value, std::int64_t fallback, std::int64_t lower,
                     std::int64_t upper) {
    const std::optional<double> read = number(value);
    if (!read || !std::isfinite(*read)) return fallback;
    // The clamping stays in floating point: converting a value such as 1e300
    // to an integer before it lies within the bounds would be undefined.
    double rounded = nearestTiesAway(*read);
    if (rounded < static_cast<double>(lower)) rounded = static_cast<double>(lower);
    if (rounded > static_cast<double>(upper)) rounded = static_cast<double>(upper);
    // Bounds near the ends of the 64-bit range round outward as doubles, so
    // the last step, after an exact conversion, is taken in integers.
    constexpr double beyondInt64 = 9223372036854775808.0; // 2^63
    std::int64_t result = rounded >= beyondInt64 ? upper : static_cast<std::int64_t>(rounded);
    if (result < lower) result = lower;
    if (result > upper) result = upper;
    return result;
}

std::optional<platform::Point> point(const CommandRecord& record, Key xKey, Key yKey) {
    const std::optional<double> x = number(field(record, xKey));
    if (!x) return std::nullopt;
    const std::optional<double> y = number(field(record, yKey));
    if (!y) return std::nullopt;
    return platform::Point{*x, *y};
}

std::optional<std::string_view> text(const Value& value) {
    if (value.kind != Value::Kind::string) return std::nullopt;
    return value.text;
}

} // namespace kestrum
