// On Linux the executable drives the X11 desktop that DISPLAY names.
#include "platform/x11/x11.h"

namespace kestrum::platform {

const Platform& nativePlatform() { return x11::platformTable(); }

} // namespace kestrum::platform
