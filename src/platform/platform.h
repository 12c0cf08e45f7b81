// The platform seam: one table of every operating-system operation that the
// agent uses. The core calls the desktop only through it; each backend fills
// one table (simulated for tests, x11 on Linux, macos on a Mac).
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
