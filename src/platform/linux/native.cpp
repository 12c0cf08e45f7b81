// On Linux the executable drives the session's desktop: KWin through its
// fake input, a wlroots compositor through Wayland, mutter through its
// remote-desktop interface (where the build found GIO), or an X server
// (Xwayland's too, when asked for).
#include "platform/kde/kde.h"
#include "platform/linux/desktop_choice.h"
#include "platform/wayland/wayland.h"
#include "platform/x11/x11.h"
#if KESTRUM_HAVE_GNOME
#include "platform/gnome/gnome.h"
#endif

#include <cstdlib>

namespace kestrum::platform {
namespace {

bool named(const char* variable) { return variable != nullptr && *variable != '\0'; }

bool wlrootsDevices() { return wayland::connect() && wayland::devicesReady(); }

#if KESTRUM_HAVE_GNOME
bool remoteDesktop() { return gnome::offersRemoteDesktop(); }
const Platform& gnomeTable() { return gnome::platformTable(); }
#else
bool remoteDesktop() { return false; }
const Platform& gnomeTable() { return wayland::platformTable(); }
#endif

bool noKwin() { return false; }

// A compositor that answers; one that took the connection but let its 2 s
// pass is not asked anything more.
bool answeringCompositor() { return wayland::connect() && wayland::roundTrip(); }

// A socket handed over in WAYLAND_SOCKET is one connection, which the first
// to connect takes: the Wayland backend, which keeps it. Only a display that
// can be connected to again, named by WAYLAND_DISPLAY, is asked whether it
// is KWin, by a connection that is kept when it is. Whether a compositor is
// there at all is asked by the Wayland backend, which gives one that does
// not answer 2 s and says why none can be had (a stale socket, a stopped
// compositor): that one counts as no display, so `ready` always comes.
linuxdesk::Desktop chosenDesktop() {
    const char* backend = std::getenv("KESTRUM_BACKEND");
    const bool handedOver = named(std::getenv("WAYLAND_SOCKET"));
    const linuxdesk::Desktop desktop =
        linuxdesk::chooseDesktop(backend, std::getenv("WAYLAND_DISPLAY"),
                                 std::getenv("WAYLAND_SOCKET"),
                                 answeringCompositor);
    // Without a display named, only the override decides: that is its choice.
    const bool overridden = desktop == linuxdesk::chooseDesktop(backend, nullptr, nullptr, nullptr);
    if (desktop != linuxdesk::Desktop::wayland || overridden) return desktop;
    return linuxdesk::chooseWaylandDesktop(handedOver ? noKwin : kde::probe, wlrootsDevices,
                                           remoteDesktop);
}

} // namespace

const Platform& nativePlatform() {
    static const Platform& chosen = [&]() -> const Platform& {
        switch (chosenDesktop()) {
        case linuxdesk::Desktop::wayland: return wayland::platformTable();
        case linuxdesk::Desktop::gnome: return gnomeTable();
        case linuxdesk::Desktop::kde: return kde::platformTable();
        default: return x11::platformTable();
        }
    }();
    return chosen;
}

} // namespace kestrum::platform
