// On Linux the executable drives the X11 desktop that DISPLAY names.
#include "platform/posix/posix.h"
#include "platform/x11/x11.h"

namespace kestrum::platform {

const Platform& nativePlatform() {
    static const Platform table{x11::eventServices(), x11::permissionServices(),
                                x11::applicationServices(), posix::streamServices()};
    return table;
}

} // namespace kestrum::platform
