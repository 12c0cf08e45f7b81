// The devices as the session's Notify calls: each event is one method call,
// answered once mutter has handed it to its input stream. Absolute motion
// goes to a pixel of a monitor's screen cast, so the session records every
// monitor.
#include "platform/gnome/devices.h"
#include "platform/gnome/gnome.h"

#include <gio/gio.h>

#include <algorithm>
#include <iterator>

namespace kestrum::gnome {
namespace {

// The calls are there as long as the session is.
bool always() { return true; }
void nothing() {}

bool key(std::uint32_t evdev, bool down) {
    return callSession("NotifyKeyboardKeycode", g_variant_new("(ub)", evdev, down));
}

bool button(std::uint32_t evdev, bool down) {
    return callSession("NotifyPointerButton",
                       g_variant_new("(ib)", static_cast<gint32>(evdev), down));
}

bool motion(platform::Point point) {
    const std::vector<Stream>& all = streams();
    Box boxes[16];
    const std::size_t count = std::min(all.size(), std::size(boxes));
    for (std::size_t i = 0; i < count; ++i) boxes[i] = all[i].box;
    const std::optional<linuxdesk::Placement> place =
        linuxdesk::placeOnMonitors(point, std::span(boxes, count));
    if (!place) return false;
    const Stream& stream = all[place->monitor];
    return callSession("NotifyPointerMotionAbsolute",
                       g_variant_new("(sdd)", stream.path.c_str(), place->x * stream.factor,
                                     place->y * stream.factor));
}

// Axis 0 is the vertical wheel, 1 the horizontal one.
bool wheel(bool horizontal, std::int32_t steps) {
    return callSession("NotifyPointerAxisDiscrete",
                       g_variant_new("(ui)", horizontal ? 1u : 0u, steps));
}

} // namespace

const Devices& notifyDevices() {
    static const Devices table{.connected = always,
                               .usable = always,
                               .key = key,
                               .button = button,
                               .motion = motion,
                               .wheel = wheel,
                               .keymap = seatKeymap,
                               .close = nothing};
    return table;
}

} // namespace kestrum::gnome
