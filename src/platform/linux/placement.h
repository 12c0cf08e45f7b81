// Where a point of the desktop's layout goes when the compositor takes
// absolute motion only within its monitors (a screen cast's, or an emulated
// pointer's regions): to the monitor that holds it, or the nearest one.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kestrum::linuxdesk {

// A box in the compositor's coordinates.
struct Box {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The monitor that holds the point, or the nearest one when none does, and
// the whole pixel of that monitor, from its corner. None for a point that is
// not a number, or no monitor.
struct Placement {
    std::size_t monitor = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
};
std::optional<Placement> placeOnMonitors(platform::Point point, std::span<const Box> monitors);

} // namespace kestrum::linuxdesk
