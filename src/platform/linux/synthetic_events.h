// The event services both Linux desktops share: the plain event records of
// platform/synthetic_events, and the sleeps. Only posting differs: XTest
// requests on X11, the virtual devices' requests on Wayland.
#pragma once

#include "platform/platform.h"
#include "platform/synthetic_events.h"

#include <cstdint>

namespace kestrum::linuxdesk {

using synthetic::createKeyboardEvent;
using synthetic::createMouseEvent;
using synthetic::createScrollWheelEvent;
using synthetic::EventKind;
using synthetic::fieldsOf;
using synthetic::isPress;
using synthetic::isRelease;
using synthetic::release;
using synthetic::setFlags;
using synthetic::setIntegerField;
using synthetic::setUnicodeString;
using synthetic::SyntheticEvent;
using synthetic::unitCapacity;

// A plain sleep without the kernel's default timer slack, which would
// lengthen every pause by some 50 us.
void sleepPrecisely(std::uint32_t micros);

// A sleep of so many seconds (none when not positive) that no signal cuts
// short, not even a stop: what was typed before a stop still gets its time.
void sleepThrough(double seconds);

} // namespace kestrum::linuxdesk
