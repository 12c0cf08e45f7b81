#include "platform/linux/desktop_choice.h"

#include <string_view>

namespace kestrum::linuxdesk {
namespace {

bool named(const char* variable) { return variable != nullptr && *variable != '\0'; }

} // namespace

Desktop chooseDesktop(const char* backend, const char* waylandDisplay, const char* waylandSocket,
                      bool (*connectable)()) {
    const std::string_view chosen = backend != nullptr ? backend : "";
    if (chosen == "x11") return Desktop::x11;
    if (chosen == "wayland") return Desktop::wayland;
    if (chosen == "gnome") return Desktop::gnome;
    if (chosen == "kde") return Desktop::kde;
    if ((named(waylandDisplay) || named(waylandSocket)) && connectable()) return Desktop::wayland;
    return Desktop::x11;
}

Desktop chooseWaylandDesktop(bool (*kwinInput)(), bool (*wlrootsDevices)(),
                             bool (*remoteDesktop)()) {
    if (kwinInput()) return Desktop::kde;
    if (wlrootsDevices()) return Desktop::wayland;
    return remoteDesktop() ? Desktop::gnome : Desktop::wayland;
}

} // namespace kestrum::linuxdesk
