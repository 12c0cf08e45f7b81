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

bool wlrootsDevices() { return wayland::connect() && wayland::devicesReady(); }

linuxdesk::Desktop chosenDesktop() {
    const char* backend = std::getenv("KESTRUM_BACKEND");
    const linuxdesk::Desktop desktop = linuxdesk::chooseDesktop(
        backend, std::getenv("WAYLAND_DISPLAY"), std::getenv("WAYLAND_SOCKET"), wayland::connect);
    const bool overridden = desktop == linuxdesk::chooseDesktop(backend, nullptr, nullptr, nullptr);
    if (desktop != linuxdesk::Desktop::wayland || overridden) return desktop;
    return linuxdesk::chooseWaylandDesktop(wlrootsDevices, kde::probe);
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
