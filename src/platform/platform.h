// The platform seam: one table of every operating-system operation that the
// agent uses. The core calls the desktop only through it; each backend fills
// the whole table by field name in its platform.cpp (platform.mm on a Mac):
// simulated for the tests, x11 and wayland on Linux, macos on a Mac.
//
// The event operations mirror the macOS event API on purpose: the agent's
// first home is macOS, where the core's sequences of events, fields and
// pauses are posted as they are, and every other desktop is a translation of
// those same events. Keep that shape when adding a desktop: translate in the
// backend, never simplify the seam towards one system.
#pragma once

#include "platform/applications.h"
#include "platform/events.h"
#include "platform/permissions.h"
#include "platform/process.h"
#include "platform/streams.h"

namespace kestrum::platform {

struct Platform {
    EventServices events;
    PermissionServices permissions;
    ApplicationServices applications;
    StreamServices streams;
    ProcessServices process;
};

// The platform the executable runs on, defined by the one backend that it
// links. The core itself never calls this: it is handed a table.
const Platform& nativePlatform();

} // namespace kestrum::platform
