// Privacy permissions in a KDE session: input may be posted when KWin
// offers its fake input to this process, which it does for the programs a
// .desktop file authorises (X-KDE-Wayland-Interfaces) and in a session
// started without its permission checks. The screen may be read when KWin
// offers this process its screencast interface, under the same rules; a
// plain client is offered neither.
#include "platform/kde/devices.h"
#include "platform/kde/kde.h"
#include "platform/linux/desktop_services.h"

namespace kestrum::kde {
namespace {

// Asked afresh for every command: a KWin that went away is noticed here and
// a new one is connected to, so the agent outlives a restart.
bool isProcessTrusted() { return reconnect() && devices().usable(); }

bool screenReachable() { return reconnect() && offersScreencast(); }

} // namespace

const platform::PermissionServices& permissionServices() {
    static const platform::PermissionServices table =
        linuxdesk::permissionServices(isProcessTrusted, screenReachable);
    return table;
}

} // namespace kestrum::kde
