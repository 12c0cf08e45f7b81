// Synthetic input through the device layer. Posting sends an event's
// requests and waits until KWin has handled them, so that "ok" means the
// input is in KWin's stream.
#include "platform/kde/devices.h"
#include "platform/kde/kde.h"
#include "platform/linux/keycodes.h"
#include "platform/linux/synthetic_events.h"

namespace kestrum::kde {
namespace {

using linuxdesk::SyntheticEvent;
using platform::Event;
using platform::EventSource;

bool postMouse(const SyntheticEvent& event) {
    const bool press = linuxdesk::isPress(event.type);
    if (press || linuxdesk::isRelease(event.type)) {
        return pressButton(event.position, linuxdesk::evdevCodeForButton(event.button), press);
    }
    return movePointer(event.position);
}

// A key event with characters types them all on its way down. A key
// without a place on a Linux keyboard (Function) presses nothing.
bool postKey(const SyntheticEvent& event) {
    if (event.typesText) return typeCharacters(event.units.data(), event.unitCount);
    if (const auto evdev = linuxdesk::evdevCodeForKeyCode(event.keyCode)) {
        return pressKey(*evdev, event.down);
    }
    return true;
}

} // namespace

// The source stands for the connection, which may be replaced when KWin
// restarts; every event uses whatever connection is current.
EventSource* createSource(std::int32_t) {
    static int connectionMarker = 0;
    return reconnect() && devices().usable() ? reinterpret_cast<EventSource*>(&connectionMarker)
                                             : nullptr;
}

void prepareText(const char16_t* units, std::size_t count) { startText(units, count); }

// An event is posted once KWin has handled its requests on a connection
// that still stands. The up event of typed characters has nothing to send.
bool post(std::uint32_t, Event* event) {
    const SyntheticEvent& fields = linuxdesk::fieldsOf(event);
    if (fields.typesText && !fields.down) return true;
    if (!devices().usable()) return false;
    bool sent = false;
    switch (fields.kind) {
    case linuxdesk::EventKind::mouse: sent = postMouse(fields); break;
    case linuxdesk::EventKind::scroll: sent = scrollWheel(fields.vertical, fields.horizontal); break;
    case linuxdesk::EventKind::key: sent = postKey(fields); break;
    }
    return devices().settle() && sent;
}

} // namespace kestrum::kde
