// The virtual pointer: absolute motion within the output layout, buttons and
// wheel steps, each group of requests closed by a frame as a physical
// pointer's events are.
#include "platform/wayland/wayland.h"

#include <wayland-client.h>
#include <wlr-virtual-pointer-unstable-v1-client.h>

#include <algorithm>
#include <bitset>
#include <cmath>

namespace kestrum::wayland {
namespace {

// A line of a physical wheel: one detent, which libinput reports as 15.
constexpr double lineValue = 15.0;
// Buttons by evdev code (BTN_LEFT, BTN_RIGHT, BTN_MIDDLE and beyond).
constexpr std::uint32_t firstButton = 0x110;
constexpr std::size_t buttonCount = 16;

std::bitset<buttonCount>& buttonsDown() {
    static std::bitset<buttonCount> down;
    return down;
}

// A coordinate brought into [low, low + size - 1], as a whole pixel from
// the layout's edge.
std::uint32_t within(double value, std::int32_t low, std::int32_t size) {
    const double offset = std::fmin(std::fmax(value - low, 0.0), static_cast<double>(size - 1));
    return static_cast<std::uint32_t>(std::lround(offset));
}

// The compositor turns x / extent back into a place by multiplying by the
// layout's size in floating point, which lands a hair below many a whole
// pixel (52 / 720 * 720 is 51.99999999999999), and hands it to clients in
// 24.8 fixed point cut towards zero: a click at 52 would arrive at
// 51.99609375. So the place goes in units of 1/65536 pixel, aimed one unit
// past the pixel: whatever the rounding, it lands within the pixel's first
// 1/256, which in fixed point is the pixel itself.
constexpr unsigned finestShift = 16;

unsigned shiftFor(std::int32_t size) {
    unsigned shift = finestShift;
    while (shift > 0 && (static_cast<std::uint64_t>(size) << shift) > UINT32_MAX) --shift;
    return shift;
}

// With units of 1/256 pixel or more, the unit past the pixel would show: a
// layout that wide (eight million pixels) gets the pixel itself.
std::uint32_t placed(std::uint32_t pixel, unsigned shift) {
    return shift > 8 ? (pixel << shift) + 1 : pixel << shift;
}

} // namespace

std::optional<AbsoluteMotion> absoluteMotion(platform::Point point, Box layout) {
    if (std::isnan(point.x) || std::isnan(point.y)) return std::nullopt;
    if (layout.width <= 0 || layout.height <= 0) return std::nullopt;
    const unsigned xShift = shiftFor(layout.width), yShift = shiftFor(layout.height);
    return AbsoluteMotion{placed(within(point.x, layout.x, layout.width), xShift),
                          placed(within(point.y, layout.y, layout.height), yShift),
                          static_cast<std::uint32_t>(layout.width) << xShift,
                          static_cast<std::uint32_t>(layout.height) << yShift};
}

// The value travels as 24.8 fixed point: an amount past what it holds is
// cut to the most it can carry (the commands ask for 100 lines at most).
WheelSteps wheelSteps(std::int32_t lines) {
    constexpr std::int64_t most = 8388607 / 15;
    const std::int64_t steps = std::clamp(-static_cast<std::int64_t>(lines), -most, most);
    return {static_cast<double>(steps) * lineValue, static_cast<std::int32_t>(steps)};
}

void movePointer(platform::Point point) {
    zwlr_virtual_pointer_v1* device = pointer();
    const std::optional<AbsoluteMotion> motion = absoluteMotion(point, layoutBox());
    if (device == nullptr || !motion) return;
    zwlr_virtual_pointer_v1_motion_absolute(device, timestamp(), motion->x, motion->y,
                                            motion->xExtent, motion->yExtent);
    zwlr_virtual_pointer_v1_frame(device);
}

// A press or release lands where its event says: the pointer moves there
// first. A point that names no place moves nothing, and the button still
// goes down or up, so that none stays held.
void pressButton(platform::Point point, std::uint32_t button, bool down) {
    zwlr_virtual_pointer_v1* device = pointer();
    if (device == nullptr) return;
    movePointer(point);
    zwlr_virtual_pointer_v1_button(device, timestamp(), button,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED
                                        : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(device);
    const std::uint32_t index = button - firstButton;
    if (index < buttonCount) buttonsDown()[index] = down;
}

// The axis comes first: the source applies to the axis last named.
void scrollWheel(std::int32_t vertical, std::int32_t horizontal) {
    zwlr_virtual_pointer_v1* device = pointer();
    if (device == nullptr || (vertical == 0 && horizontal == 0)) return;
    const std::uint32_t time = timestamp();
    const std::pair<std::uint32_t, std::int32_t> axes[] = {
        {WL_POINTER_AXIS_VERTICAL_SCROLL, vertical}, {WL_POINTER_AXIS_HORIZONTAL_SCROLL, horizontal}};
    for (const auto& [axis, lines] : axes) {
        if (lines == 0) continue;
        const WheelSteps steps = wheelSteps(lines);
        zwlr_virtual_pointer_v1_axis_discrete(device, time, axis, wl_fixed_from_double(steps.value),
                                              steps.discrete);
        zwlr_virtual_pointer_v1_axis_source(device, WL_POINTER_AXIS_SOURCE_WHEEL);
    }
    zwlr_virtual_pointer_v1_frame(device);
}

void releaseButtons() {
    zwlr_virtual_pointer_v1* device = pointer();
    std::bitset<buttonCount>& down = buttonsDown();
    if (device != nullptr) {
        for (std::size_t i = 0; i < buttonCount; ++i) {
            if (!down[i]) continue;
            zwlr_virtual_pointer_v1_button(device, timestamp(),
                                           firstButton + static_cast<std::uint32_t>(i),
                                           WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(device);
        }
    }
    down.reset();
}

} // namespace kestrum::wayland
