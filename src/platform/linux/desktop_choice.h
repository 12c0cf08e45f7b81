// Which desktop the agent drives on Linux, chosen once at start-up.
#pragma once

namespace kestrum::linuxdesk {

enum class Desktop { x11, wayland, gnome, kde };

// KESTRUM_BACKEND ("x11", "wayland", "gnome" or "kde") decides when it names
// one; any other value is as good as none. Otherwise a Wayland session (a
// display or socket named by WAYLAND_DISPLAY or WAYLAND_SOCKET, and a
// compositor that answers there) is driven through Wayland, and anything
// else through X11. `connectable` is asked only when a Wayland display is
// named. Null arguments stand for unset variables.
Desktop chooseDesktop(const char* backend, const char* waylandDisplay, const char* waylandSocket,
                      bool (*connectable)());

// Which desktop drives a session found to be Wayland's (not one the
// override named): KWin where it offers this process its fake input, else
// the wlroots devices where the compositor offers them, else mutter's remote
// desktop where the session bus offers it, else Wayland still (which then
// says that it cannot post input). Each question is asked only when the one
// before it was answered no. KWin's comes first since KWin takes some 80 ms
// to answer a new connection, and the one it answers is kept.
Desktop chooseWaylandDesktop(bool (*kwinInput)(), bool (*wlrootsDevices)(),
                             bool (*remoteDesktop)());

} // namespace kestrum::linuxdesk
