// Privacy permissions on an X11 desktop: whoever can reach the display may
// post input and read the screen; the rest is what every Linux desktop
// answers.
#include "platform/linux/desktop_services.h"
#include "platform/x11/x11.h"

namespace kestrum::x11 {
namespace {

// Asked afresh for every command: a server that went away is noticed here
// and a new one is connected to, so the agent outlives a server restart.
bool isProcessTrusted() { return reconnect() && offersInput(); }

bool screenReachable() { return reconnect(); }

} // namespace

const platform::PermissionServices& permissionServices() {
    static const platform::PermissionServices table =
        linuxdesk::permissionServices(isProcessTrusted, screenReachable);
    return table;
}

} // namespace kestrum::x11
