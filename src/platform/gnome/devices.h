// The device layer: how the backend's keys, buttons, motion and wheel
// reach the session. The session's Notify calls are one way; a connection
// to the compositor's emulated-input server would be another, listed here
// beside them. Each call returns true once the compositor has the event.
#pragma once

#include "platform/gnome/gnome.h"

#include <cstdint>

namespace kestrum::gnome {

struct Devices {
    bool (*key)(std::uint32_t evdev, bool down);
    bool (*button)(std::uint32_t evdev, bool down);
    // Absolute motion to a pixel of a monitor's stream.
    bool (*motion)(const Stream& stream, double x, double y);
    // Wheel steps: positive goes down (vertical) or right (horizontal).
    bool (*wheel)(bool horizontal, std::int32_t steps);
};

// Through the remote-desktop session's Notify calls (notify.cpp).
const Devices& notifyDevices();

// The devices of the running session.
const Devices& devices();

} // namespace kestrum::gnome
