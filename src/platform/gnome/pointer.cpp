// The pointer: absolute motion to whole pixels of the monitor that holds the
// point (or the nearest one), the three buttons and the wheel in discrete
// steps, through the session's devices.
#include "platform/gnome/devices.h"
#include "platform/gnome/gnome.h"

#include <bitset>

namespace kestrum::gnome {
namespace {

constexpr std::uint32_t firstButton = 0x110; // BTN_LEFT
constexpr std::size_t buttonCount = 16;

std::bitset<buttonCount>& buttonsDown() {
    static std::bitset<buttonCount> down;
    return down;
}

} // namespace

bool moveTo(platform::Point point) { return devices().motion(point); }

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
// applications as left for positive amounts, whichever device sends them
// (measured with a GTK 3 client: under mutter 43 through the Notify calls,
// under mutter 48 through its emulated-input server, whatever their
// descriptions say).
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
