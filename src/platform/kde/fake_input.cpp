// KWin's fake input: keys by evdev code through the seat's own keymap, so
// that KWin derives the modifier state from the modifier keys pressed, as
// from a physical keyboard; buttons by evdev code; absolute motion in the
// compositor's logical pixels, which KWin confines to its outputs; and the
// wheel as an axis value. Every request is handled by KWin as it arrives,
// so a round trip settles them all.
#include "platform/diagnostics.h"
#include "platform/kde/devices.h"
#include "platform/kde/kde.h"

#include <fake-input-client.h>
#include <wayland-client.h>

#include <optional>

namespace kestrum::kde {
namespace {

bool usable() { return fakeInput() != nullptr; }

bool key(std::uint32_t evdev, bool down) {
    org_kde_kwin_fake_input* input = fakeInput();
    if (input == nullptr) return false;
    org_kde_kwin_fake_input_keyboard_key(input, evdev,
                                         down ? WL_KEYBOARD_KEY_STATE_PRESSED
                                              : WL_KEYBOARD_KEY_STATE_RELEASED);
    return true;
}

bool button(std::uint32_t evdev, bool down) {
    org_kde_kwin_fake_input* input = fakeInput();
    if (input == nullptr) return false;
    org_kde_kwin_fake_input_button(input, evdev,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED
                                        : WL_POINTER_BUTTON_STATE_RELEASED);
    return true;
}

bool motion(std::int32_t x, std::int32_t y) {
    org_kde_kwin_fake_input* input = fakeInput();
    if (input == nullptr) return false;
    org_kde_kwin_fake_input_pointer_motion_absolute(input, wl_fixed_from_int(x),
                                                    wl_fixed_from_int(y));
    return true;
}

bool wheel(bool horizontal, double value) {
    org_kde_kwin_fake_input* input = fakeInput();
    if (input == nullptr) return false;
    org_kde_kwin_fake_input_axis(input,
                                 horizontal ? WL_POINTER_AXIS_HORIZONTAL_SCROLL
                                            : WL_POINTER_AXIS_VERTICAL_SCROLL,
                                 wl_fixed_from_double(value));
    return true;
}

bool settle() { return usable() && roundTrip(); }

} // namespace

const Devices& fakeInputDevices() {
    static const Devices table{.usable = usable,
                               .key = key,
                               .button = button,
                               .motion = motion,
                               .wheel = wheel,
                               .settle = settle,
                               .keymap = seatKeymap,
                               .keymapSerial = keymapSerial};
    return table;
}

// KWin's fake input where KWin offers it to this program (Plasma 5, and
// Plasma 6 for a program it trusts, which it tells the lock states too);
// otherwise Plasma 6's emulated-input server, which any program of the
// session may use but which tells no lock states. Asked once KWin has
// answered, and of KWin only, so that no other compositor's session costs
// a call on the bus.
const Devices& devices() {
#if KESTRUM_HAVE_EI
    static std::optional<bool> emulated;
    if (!emulated && display() != nullptr) {
        emulated = fakeInput() == nullptr && isKwin() && offersEmulatedInput();
        if (*emulated) {
            platform::explain("KWin does not offer its fake input to this program: its "
                              "emulated-input server, which tells no lock states, is used, and "
                              "a text's letters are pasted");
        }
    }
    if (emulated.value_or(false)) return emulatedInputDevices();
#endif
    return fakeInputDevices();
}

} // namespace kestrum::kde
