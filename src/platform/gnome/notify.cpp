// The devices as the session's Notify calls: each event is one method call,
// answered once mutter has handed it to its input stream.
#include "platform/gnome/devices.h"
#include "platform/gnome/gnome.h"

#include <gio/gio.h>

namespace kestrum::gnome {
namespace {

bool key(std::uint32_t evdev, bool down) {
    return callSession("NotifyKeyboardKeycode", g_variant_new("(ub)", evdev, down));
}

bool button(std::uint32_t evdev, bool down) {
    return callSession("NotifyPointerButton",
                       g_variant_new("(ib)", static_cast<gint32>(evdev), down));
}

bool motion(const Stream& stream, double x, double y) {
    return callSession("NotifyPointerMotionAbsolute",
                       g_variant_new("(sdd)", stream.path.c_str(), x, y));
}

// Axis 0 is the vertical wheel, 1 the horizontal one.
bool wheel(bool horizontal, std::int32_t steps) {
    return callSession("NotifyPointerAxisDiscrete",
                       g_variant_new("(ui)", horizontal ? 1u : 0u, steps));
}

} // namespace

const Devices& notifyDevices() {
    static const Devices table{.key = key, .button = button, .motion = motion, .wheel = wheel};
    return table;
}

// The Notify calls are the only way this build reaches a session.
const Devices& devices() { return notifyDevices(); }

} // namespace kestrum::gnome
