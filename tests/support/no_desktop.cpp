// The tests never reach the desktop of whoever runs them (ctest from a
// terminal in a desktop session): before any test starts, the variables that
// name that desktop are gone from the test process, so that neither the
// tests nor the agents and clients they start can find it: its X display,
// its compositor, and its session bus, through which GNOME is driven. Tests
// that need a display, a compositor or a bus start private ones and name
// those.
#include <cstdlib>
#include <initializer_list>

namespace kestrum::testing {
namespace {

[[maybe_unused]] const bool desktopForgotten = [] {
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS"}) {
        unsetenv(name);
    }
    return true;
}();

} // namespace
} // namespace kestrum::testing
