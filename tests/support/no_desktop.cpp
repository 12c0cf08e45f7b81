// The tests never reach the desktop of whoever runs them (ctest from a
// terminal in a desktop session): before any test starts, the variables that
// name that desktop are gone from the test process, so that neither the
// tests nor the agents and clients they start can find it: its X display,
// its compositor, and its session bus, through which GNOME is driven. The
// session's runtime folder goes too, for it holds the bus as well (GLib
// connects to "bus" there when no address is set, as GTK does for its
// accessibility bus and its settings): the tests get a private one instead,
// removed when they end. Tests that need a display, a compositor or a bus
// start private ones and name those.
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

namespace kestrum::testing {
namespace {

std::string& privateRuntime() {
    static std::string folder;
    return folder;
}

void removePrivateRuntime() {
    std::error_code ignored;
    std::filesystem::remove_all(privateRuntime(), ignored);
}

[[maybe_unused]] const bool desktopForgotten = [] {
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS"}) {
        unsetenv(name);
    }
    char folder[] = "/tmp/kestrum-runtime-XXXXXX";
    if (mkdtemp(folder) != nullptr) {
        privateRuntime() = folder;
        setenv("XDG_RUNTIME_DIR", folder, 1);
        std::atexit(removePrivateRuntime);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    return true;
}();

} // namespace
} // namespace kestrum::testing
