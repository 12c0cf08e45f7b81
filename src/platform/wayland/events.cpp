// Synthetic input through the virtual pointer and keyboard. Posting sends
// an event's requests and waits until the compositor has handled them, so
// that "ok" means the input is in the compositor's stream.
#include "platform/linux/keycodes.h"
#include "platform/linux/synthetic_events.h"
#include "platform/wayland/wayland.h"

namespace kestrum::wayland {
namespace {

using linuxdesk::SyntheticEvent;
using platform::Event;
using platform::EventSource;

void postMouse(const SyntheticEvent& event) {
    const bool press = linuxdesk::isPress(event.type);
    if (press || linuxdesk::isRelease(event.type)) {
        pressButton(event.position, linuxdesk::evdevCodeForButton(event.button), press);
    } else {
        movePointer(event.position);
    }
}

// A key event with characters types them all on its way down; the matching
// up event carries the same characters and types nothing more. A key without
// a place on a Linux keyboard (Function) presses nothing. False when a
// character could not be typed.
bool postKey(const SyntheticEvent& event) {
    if (event.typesText) {
        return !event.down || typeCharacters(event.units.data(), event.unitCount);
    }
    if (const auto evdev = linuxdesk::evdevCodeForKeyCode(event.keyCode)) {
        pressKey(*evdev, event.down, event.flags);
    }
    return true;
}

} // namespace

// Every event uses whatever connection is current.
EventSource* createSource(std::int32_t) {
    static int connectionMarker = 0;
    return reconnect() && devicesReady() ? reinterpret_cast<EventSource*>(&connectionMarker)
                                         : nullptr;
}

void prepareText(const char16_t* units, std::size_t count) { prepareCharacters(units, count); }

// An event exists only while the devices do, and it is posted once the
// compositor has handled its requests on a connection that still stands.
// The up event of typed characters has nothing to send.
bool post(std::uint32_t, Event* event) {
    const SyntheticEvent& fields = linuxdesk::fieldsOf(event);
    if (fields.typesText && !fields.down) return true;
    if (pointer() == nullptr || keyboard() == nullptr) return false;
    bool sent = true;
    switch (fields.kind) {
    case linuxdesk::EventKind::mouse: postMouse(fields); break;
    case linuxdesk::EventKind::scroll: scrollWheel(fields.vertical, fields.horizontal); break;
    case linuxdesk::EventKind::key: sent = postKey(fields); break;
    }
    return roundTrip() && sent;
}

} // namespace kestrum::wayland
