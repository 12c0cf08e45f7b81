// The device layer: how the backend's keys, buttons, motion and wheel reach
// KWin. Its fake-input interface (fake_input.cpp) is one way; a connection
// to KWin's emulated-input server would be another, listed here beside it
// and chosen in devices() when the fake input is not offered.
#pragma once

#include <cstdint>

namespace kestrum::kde {

struct Devices {
    // True when events sent now reach the compositor.
    bool (*usable)();
    bool (*key)(std::uint32_t evdev, bool down);
    bool (*button)(std::uint32_t evdev, bool down);
    // Absolute motion to a point of the compositor's space, in whole pixels.
    bool (*motion)(std::int32_t x, std::int32_t y);
    // A wheel's turn: positive goes down (vertical) or right (horizontal),
    // 15 to a line as a wheel's detent.
    bool (*wheel)(bool horizontal, double value);
    // Waits until the compositor has handled every event sent so far; false
    // when it cannot have.
    bool (*settle)();
};

// Through KWin's fake input (fake_input.cpp).
const Devices& fakeInputDevices();

// The devices of the current connection.
const Devices& devices();

} // namespace kestrum::kde
