// The device layer: how the backend's keys, buttons, motion and wheel reach
// KWin. Its fake-input interface (fake_input.cpp) is Plasma 5's way; the
// emulated-input server that KWin 6 hands out on the session bus (eis.cpp)
// is Plasma 6's. devices() chooses once, as soon as KWin answers.
#pragma once

#include <cstdint>
#include <string>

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
    // The keymap through which KWin reads the keys sent, as XKB text, and a
    // number that changes whenever it does; empty before KWin sent one.
    const std::string& (*keymap)();
    std::uint64_t (*keymapSerial)();
};

// Through KWin's fake input (fake_input.cpp).
const Devices& fakeInputDevices();

// Through KWin's emulated-input server (eis.cpp, where the build has libei
// and GIO). `offersEmulatedInput` is true when KWin's EIS interface is on
// the session bus (Plasma 6).
bool offersEmulatedInput();
const Devices& emulatedInputDevices();

// The devices of the current connection.
const Devices& devices();

} // namespace kestrum::kde
