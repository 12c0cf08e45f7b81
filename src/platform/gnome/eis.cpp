// The devices as mutter's emulated-input server: keys, buttons, absolute
// motion and the wheel through libei, on the socket the remote-desktop
// session hands out. Each event is followed by a round trip, so that true
// means mutter has it, as a Notify call's reply does. The pointer moves
// within the monitors the server names, so no screen cast is needed.
#include "platform/gnome/devices.h"
#include "platform/gnome/gnome.h"
#include "platform/linux/ei_devices.h"

namespace kestrum::gnome {
namespace {

namespace ei = linuxdesk::ei;

bool key(std::uint32_t evdev, bool down) { return ei::key(evdev, down) && ei::settle(); }
bool button(std::uint32_t evdev, bool down) { return ei::button(evdev, down) && ei::settle(); }
bool motion(platform::Point point) { return ei::motion(point) && ei::settle(); }
bool wheel(bool horizontal, std::int32_t steps) {
    return ei::wheel(horizontal, steps) && ei::settle();
}
// The keyboard's own keymap; the seat's where the server gives none.
std::string keymap() { return ei::keymap().empty() ? seatKeymap() : ei::keymap(); }

} // namespace

// mutter offers the devices as soon as the socket is connected.
const Devices* connectEmulatedInput(int fd) {
    static const Devices table{.connected = ei::connected,
                               .usable = ei::usable,
                               .key = key,
                               .button = button,
                               .motion = motion,
                               .wheel = wheel,
                               .keymap = keymap,
                               .close = ei::disconnect};
    return ei::connect(fd, 5.0) ? &table : nullptr;
}

} // namespace kestrum::gnome
