// The device layer: how the backend's keys, buttons, motion and wheel
// reach the session. The session's Notify calls are one way; a connection
// to mutter's emulated-input server, handed out by the session, is the
// other. Each call returns true once the compositor has the event.
#pragma once

#include "platform/gnome/gnome.h"

#include <cstdint>
#include <string>

namespace kestrum::gnome {

struct Devices {
    // True until the route went away with its server.
    bool (*connected)();
    // True while events sent now reach the compositor.
    bool (*usable)();
    bool (*key)(std::uint32_t evdev, bool down);
    bool (*button)(std::uint32_t evdev, bool down);
    // Absolute motion to the whole pixel of the layout's point, on the
    // monitor that holds it or the nearest one.
    bool (*motion)(platform::Point point);
    // Wheel steps as the device sends them: positive is down (vertical) or
    // right (horizontal), which mutter turns to the left (pointer.cpp).
    bool (*wheel)(bool horizontal, std::int32_t steps);
    // The keymap the keys are pressed on, as XKB text; empty when none can
    // be read.
    std::string (*keymap)();
    // Ends the route with its session.
    void (*close)();
};

// Through the remote-desktop session's Notify calls (notify.cpp).
const Devices& notifyDevices();

// Through mutter's emulated-input server (eis.cpp), where the build has
// libei: connects to the socket the session handed out (and owns it from
// then on), and waits until its keyboard and pointer can be used. Null when
// they cannot.
const Devices* connectEmulatedInput(int fd);

// The devices of the running session (session.cpp).
const Devices& devices();

} // namespace kestrum::gnome
