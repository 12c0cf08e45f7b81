// The pointer through the device layer: absolute motion to whole pixels,
// buttons, and the wheel as one axis value of 15 per line. KWin confines
// the pointer to its outputs, so a point outside them lands on the nearest
// edge; the agent only keeps a coordinate within what the protocol's fixed
// point carries.
#include "platform/kde/devices.h"
#include "platform/kde/kde.h"

#include <algorithm>
#include <bitset>
#include <cmath>

namespace kestrum::kde {
namespace {

// A line of a physical wheel: one detent, which libinput reports as 15.
constexpr double lineValue = 15.0;
// The largest whole number a 24.8 fixed-point value holds.
constexpr double fixedLimit = 8388607.0;
// Buttons by evdev code (BTN_LEFT, BTN_RIGHT, BTN_MIDDLE and beyond).
constexpr std::uint32_t firstButton = 0x110;
constexpr std::size_t buttonCount = 16;

std::bitset<buttonCount>& buttonsDown() {
    static std::bitset<buttonCount> down;
    return down;
}

// So many lines as the axis value of one wheel event, within what fixed
// point carries: positive is down, or right.
double wheelValue(std::int32_t lines) {
    return std::clamp(-static_cast<double>(lines) * lineValue, -fixedLimit, fixedLimit);
}

} // namespace

std::optional<std::int32_t> pixel(double coordinate) {
    if (std::isnan(coordinate)) return std::nullopt;
    return static_cast<std::int32_t>(std::round(std::clamp(coordinate, -fixedLimit, fixedLimit)));
}

// A point that names no place moves nothing, which is no failure: a press or
// release there still happens where the pointer is.
bool movePointer(platform::Point point) {
    const std::optional<std::int32_t> x = pixel(point.x), y = pixel(point.y);
    if (!x || !y) return devices().usable();
    return devices().motion(*x, *y);
}

bool pressButton(platform::Point point, std::uint32_t button, bool down) {
    const bool moved = movePointer(point);
    const bool pressed = devices().button(button, down);
    const std::uint32_t index = button - firstButton;
    if (index < buttonCount && pressed) buttonsDown()[index] = down;
    return moved && pressed;
}

bool scrollWheel(std::int32_t vertical, std::int32_t horizontal) {
    bool sent = devices().usable();
    if (vertical != 0) sent = devices().wheel(false, wheelValue(vertical)) && sent;
    if (horizontal != 0) sent = devices().wheel(true, wheelValue(horizontal)) && sent;
    return sent;
}

void releaseButtons() {
    std::bitset<buttonCount>& down = buttonsDown();
    for (std::size_t i = 0; i < buttonCount; ++i) {
        if (down[i]) devices().button(firstButton + static_cast<std::uint32_t>(i), false);
    }
    down.reset();
}

} // namespace kestrum::kde
