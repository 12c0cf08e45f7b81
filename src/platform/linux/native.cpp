// On Linux the executable drives the session's desktop: a wlroots compositor
// through Wayland, KWin through its fake input, or an X server (Xwayland's
// too, when asked for).
#include "platform/kde/kde.h"
#include "platform/linux/desktop_choice.h"
#include "platform/wayland/wayland.h"
#include "platform/x11/x11.h"

#include <cstdlib>

namespace kestrum::platform {
namespace {

bool named(const char* variable) { return variable != nullptr && *variable != '\0'; }

// A socket handed over in WAYLAND_SOCKET is one connection, which the first
// to connect takes: the Wayland backend, which keeps it. Only a display that
// can be connected to again, named by WAYLAND_DISPLAY, is asked whether it
// is KWin, by a connection that is kept when it is.
linuxdesk::Desktop chosenDesktop() {
    const char* backend = std::getenv("KESTRUM_BACKEND");
    const bool handedOver = named(std::getenv("WAYLAND_SOCKET"));
    const linuxdesk::Desktop desktop =
        linuxdesk::chooseDesktop(backend, std::getenv("WAYLAND_DISPLAY"),
                                 std::getenv("WAYLAND_SOCKET"),
                                 handedOver ? wayland::connect : kde::connect);
    // Without a display named, only the override decides: that is its choice.
    const bool overridden = desktop == linuxdesk::chooseDesktop(backend, nullptr, nullptr, nullptr);
    if (desktop != linuxdesk::Desktop::wayland || overridden || handedOver) return desktop;
    return linuxdesk::chooseWaylandDesktop(kde::probe);
}

} // namespace

const Platform& nativePlatform() {
    static const Platform& chosen = [&]() -> const Platform& {
        switch (chosenDesktop()) {
        case linuxdesk::Desktop::wayland: return wayland::platformTable();
        case linuxdesk::Desktop::kde: return kde::platformTable();
        default: return x11::platformTable();
        }
    }();
    return chosen;
}

} // namespace kestrum::platform
