// What a Linux desktop offers the agent besides input, the same under X11
// and Wayland: whoever can reach the display may post input and, where the
// display allows it, read the screen; Apple Events, the privacy database,
// system-audio capture and applications found by bundle identifier exist
// only on macOS.
#pragma once

#include "platform/platform.h"

namespace kestrum::linuxdesk {

// The permission table of a desktop whose input and screen are allowed
// when these say so, asked afresh at every call.
platform::PermissionServices permissionServices(bool (*inputAllowed)(), bool (*screenAllowed)());

// No application is ever running or located, so nothing is launched; the
// clocks, the run loop and the lock are the POSIX ones.
const platform::ApplicationServices& applicationServices();

} // namespace kestrum::linuxdesk
