// On Linux the executable drives the session's desktop: a wlroots compositor
// through Wayland, mutter through its remote-desktop interface (where the
// build found GIO), or an X server (Xwayland's too, when asked for).
#include "platform/linux/desktop_choice.h"
#include "platform/wayland/wayland.h"
#include "platform/x11/x11.h"
#if KESTRUM_HAVE_GNOME
#include "platform/gnome/gnome.h"
#endif

#include <cstdlib>
#include <string_view>

namespace kestrum::platform {
namespace {

bool wlrootsDevices() { return wayland::connect() && wayland::devicesReady(); }

#if KESTRUM_HAVE_GNOME
bool remoteDesktop() { return gnome::offersRemoteDesktop(); }
const Platform& gnomeTable() { return gnome::platformTable(); }
#else
bool remoteDesktop() { return false; }
const Platform& gnomeTable() { return wayland::platformTable(); }
#endif

linuxdesk::Desktop chosenDesktop() {
    const char* backend = std::getenv("KESTRUM_BACKEND");
    linuxdesk::Desktop desktop = linuxdesk::chooseDesktop(
        backend, std::getenv("WAYLAND_DISPLAY"), std::getenv("WAYLAND_SOCKET"), wayland::connect);
    const bool overridden = backend != nullptr && desktop != linuxdesk::Desktop::x11 &&
                            (std::string_view(backend) == "wayland" ||
                             std::string_view(backend) == "gnome");
    if (desktop == linuxdesk::Desktop::wayland && !overridden) {
        desktop = linuxdesk::chooseWaylandDesktop(wlrootsDevices, remoteDesktop);
    }
    return desktop;
}

} // namespace

const Platform& nativePlatform() {
    static const Platform& chosen = [&]() -> const Platform& {
        switch (chosenDesktop()) {
        case linuxdesk::Desktop::wayland: return wayland::platformTable();
        case linuxdesk::Desktop::gnome: return gnomeTable();
        default: return x11::platformTable();
        }
    }();
    return chosen;
}

} // namespace kestrum::platform
