#include "platform/linux/placement.h"

#include <algorithm>
#include <cmath>

namespace kestrum::linuxdesk {
namespace {

// How far the pixel is from the box, squared; 0 inside it.
std::int64_t distanceSquared(std::int64_t x, std::int64_t y, const Box& box) {
    const std::int64_t dx = std::max<std::int64_t>({box.x - x, 0, x - (box.x + box.width - 1)});
    const std::int64_t dy = std::max<std::int64_t>({box.y - y, 0, y - (box.y + box.height - 1)});
    return dx * dx + dy * dy;
}

} // namespace

std::optional<Placement> placeOnMonitors(platform::Point point, std::span<const Box> monitors) {
    if (std::isnan(point.x) || std::isnan(point.y)) return std::nullopt;
    // Whole pixels, within what any layout holds.
    constexpr double limit = 1 << 30;
    const auto x = static_cast<std::int64_t>(std::round(std::clamp(point.x, -limit, limit)));
    const auto y = static_cast<std::int64_t>(std::round(std::clamp(point.y, -limit, limit)));
    std::optional<Placement> best;
    std::int64_t bestDistance = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Box& box = monitors[i];
        if (box.width <= 0 || box.height <= 0) continue;
        const std::int64_t distance = distanceSquared(x, y, box);
        if (best && distance >= bestDistance) continue;
        best = Placement{
            i, static_cast<std::int32_t>(std::clamp<std::int64_t>(x - box.x, 0, box.width - 1)),
            static_cast<std::int32_t>(std::clamp<std::int64_t>(y - box.y, 0, box.height - 1))};
        bestDistance = distance;
    }
    return best;
}

} // namespace kestrum::linuxdesk
