#include "serve/coercion.h"

#include <cmath>

namespace kestrum {

const nlohmann::json* field(const CommandRecord& record, const std::string& key) {
    if (!record.is_object()) return nullptr;
    const auto found = record.find(key);
    return found == record.end() ? nullptr : &*found;
}

std::optional<double> number(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    if (value->is_number()) return value->get<double>();
    return std::nullopt;
}

std::int64_t integer(const nlohmann::json* value, std::int64_t fallback, std::int64_t lower,
                     std::int64_t upper) {
    const std::optional<double> read = number(value);
    if (!read || !std::isfinite(*read)) return fallback;
    // std::round rounds halfway cases away from zero, and the clamping stays
    // in floating point: converting a value such as 1e300 to an integer
    // before it lies within the bounds would be undefined.
    double rounded = std::round(*read);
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

std::optional<platform::Point> point(const CommandRecord& record, const std::string& xKey,
                                     const std::string& yKey) {
    const std::optional<double> x = number(field(record, xKey));
    if (!x) return std::nullopt;
    const std::optional<double> y = number(field(record, yKey));
    if (!y) return std::nullopt;
    return platform::Point{*x, *y};
}

std::optional<std::string> text(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

} // namespace kestrum
