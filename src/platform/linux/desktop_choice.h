// Which desktop the agent drives on Linux, chosen once at start-up.
#pragma once

namespace kestrum::linuxdesk {

enum class Desktop { x11, wayland };

// KESTRUM_BACKEND ("x11" or "wayland") decides when it names one of the two;
// any other value is as good as none. Otherwise a Wayland session (a display
// or socket named by WAYLAND_DISPLAY or WAYLAND_SOCKET, and a compositor
// that answers there) is driven through Wayland, and anything else through
// X11. `connectable` is asked only when a Wayland display is named. Null
// arguments stand for unset variables.
Desktop chooseDesktop(const char* backend, const char* waylandDisplay, const char* waylandSocket,
                      bool (*connectable)());

} // namespace kestrum::linuxdesk
