// Synthetic input through the session's devices. Posting an event sends its
// calls and waits for their replies, so that "ok" means the input is in
// mutter's stream; an event that did not get there is reported as such.
#include "platform/gnome/gnome.h"
#include "platform/linux/keycodes.h"
#include "platform/linux/synthetic_events.h"

namespace kestrum::gnome {
namespace {

using linuxdesk::SyntheticEvent;

bool postMouse(const SyntheticEvent& event) {
    const bool press = linuxdesk::isPress(event.type);
    if (press || linuxdesk::isRelease(event.type)) {
        return pressButton(event.position, linuxdesk::evdevCodeForButton(event.button), press);
    }
    return moveTo(event.position);
}

// A key event with characters types them all on its way down; the matching
// up event carries the same characters and types nothing more. A key
// without a place on a Linux keyboard (Function) presses nothing.
bool postKey(const SyntheticEvent& event) {
    if (event.typesText) return !event.down || typeCharacters(event.units.data(), event.unitCount);
    if (const auto evdev = linuxdesk::evdevCodeForKeyCode(event.keyCode)) {
        return pressKey(*evdev, event.down, event.flags);
    }
    return true;
}

} // namespace

bool postEvent(platform::Event* event) {
    if (event == nullptr || !sessionRunning()) return false;
    const SyntheticEvent& fields = linuxdesk::fieldsOf(event);
    switch (fields.kind) {
    case linuxdesk::EventKind::mouse: return postMouse(fields);
    case linuxdesk::EventKind::scroll: return scrollWheel(fields.vertical, fields.horizontal);
    case linuxdesk::EventKind::key: return postKey(fields);
    }
    return false;
}

} // namespace kestrum::gnome
