// The pointer: absolute motion to whole pixels of the monitor that holds the
// point (or the nearest one), the three buttons and the wheel in discrete
// steps.
#include "platform/gnome/devices.h"
#include "platform/gnome/gnome.h"

#include <algorithm>
#include <bitset>
#include <cmath>

namespace kestrum::gnome {
namespace {

constexpr std::uint32_t firstButton = 0x110; // BTN_LEFT
constexpr std::size_t buttonCount = 16;

std::bitset<buttonCount>& buttonsDown() {
    static std::bitset<buttonCount> down;
    return down;
}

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

bool moveTo(platform::Point point) {
    const std::vector<Stream>& all = streams();
    Box boxes[16];
    const std::size_t count = std::min(all.size(), std::size(boxes));
    for (std::size_t i = 0; i < count; ++i) boxes[i] = all[i].box;
    const std::optional<Placement> place = placeOnMonitors(point, std::span(boxes, count));
    if (!place) return false;
    const Stream& stream = all[place->monitor];
    return devices().motion(stream, place->x * stream.factor, place->y * stream.factor);
}

// A press or release lands where its event says: the pointer moves there
// first. The button goes down or up even when the move could not be made,
// so that none stays held.
bool pressButton(platform::Point point, std::uint32_t button, bool down) {
    const bool moved = moveTo(point);
    const bool pressed = devices().button(button, down);
    const std::uint32_t index = button - firstButton;
    if (index < buttonCount && (pressed || !down)) buttonsDown()[index] = down && pressed;
    return moved && pressed;
}

// The agent's lines go up and left for positive amounts. mutter's vertical
// steps go down for positive amounts; its horizontal ones reach
// applications as left for positive amounts (measured with a GTK 3 client
// under mutter 43, whatever its interface description says).
bool scrollWheel(std::int32_t vertical, std::int32_t horizontal) {
    bool posted = true;
    if (vertical != 0) posted = devices().wheel(false, -vertical) && posted;
    if (horizontal != 0) posted = devices().wheel(true, horizontal) && posted;
    return posted;
}

void releaseButtons() {
    std::bitset<buttonCount>& down = buttonsDown();
    for (std::size_t i = 0; i < buttonCount; ++i) {
        if (down[i]) devices().button(firstButton + static_cast<std::uint32_t>(i), false);
    }
    down.reset();
}

} // namespace kestrum::gnome
