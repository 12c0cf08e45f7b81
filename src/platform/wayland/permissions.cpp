// Privacy permissions on a Wayland desktop: input may be posted when the
// compositor offers both virtual devices and accepted them, the screen read
// when it offers screen capture to its clients. A compositor without the
// devices (they are wlroots' protocols) allows no input: the agent never
// falls back to X11, which would reach only the X clients under Xwayland.
#include "platform/linux/desktop_services.h"
#include "platform/wayland/wayland.h"

namespace kestrum::wayland {
namespace {

// Asked afresh for every command: a compositor that went away is noticed
// here and a new one is connected to, so the agent outlives a restart.
bool isProcessTrusted() { return reconnect() && devicesReady(); }

bool screenReachable() { return reconnect() && offersScreenCapture(); }

} // namespace

const platform::PermissionServices& permissionServices() {
    static const platform::PermissionServices table =
        linuxdesk::permissionServices(isProcessTrusted, screenReachable);
    return table;
}

} // namespace kestrum::wayland
