// The pointer: absolute motion to whole pixels of the recorded monitor,
// the three buttons and the wheel in discrete steps.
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

// A coordinate brought onto the monitor, as a whole pixel from its edge.
double within(double value, std::int32_t low, std::int32_t size) {
    return std::round(std::clamp(value - low, 0.0, static_cast<double>(size - 1)));
}

} // namespace

bool moveTo(platform::Point point) {
    const Box box = streamBox();
    if (std::isnan(point.x) || std::isnan(point.y) || box.width <= 0 || box.height <= 0) {
        return false;
    }
    return devices().motion(within(point.x, box.x, box.width), within(point.y, box.y, box.height));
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
