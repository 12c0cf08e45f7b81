// On Linux the executable drives the session's desktop: a wlroots compositor
// through Wayland, or an X server (Xwayland's too, when asked for).
#include "platform/linux/desktop_choice.h"
#include "platform/wayland/wayland.h"
#include "platform/x11/x11.h"

#include <cstdlib>

namespace kestrum::platform {

const Platform& nativePlatform() {
    static const Platform& chosen = [&]() -> const Platform& {
        const linuxdesk::Desktop desktop = linuxdesk::chooseDesktop(
            std::getenv("KESTRUM_BACKEND"), std::getenv("WAYLAND_DISPLAY"),
            std::getenv("WAYLAND_SOCKET"), wayland::connect);
        return desktop == linuxdesk::Desktop::wayland ? wayland::platformTable()
                                                      : x11::platformTable();
    }();
    return chosen;
}

} // namespace kestrum::platform
