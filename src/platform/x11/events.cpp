// Synthetic input through XTest. Posting sends an event's fake input and
// waits until the server has processed it, so that "ok" means the input is
// in the server's stream.
#include "platform/linux/characters.h"
#include "platform/linux/synthetic_events.h"
#include "platform/x11/x11.h"

#include <X11/extensions/XTest.h>

#include <string>

namespace kestrum::x11 {
namespace {

using linuxdesk::SyntheticEvent;
using platform::Event;
using platform::EventSource;
using platform::MouseButton;

unsigned int buttonNumber(MouseButton button) {
    switch (button) {
    case MouseButton::right: return 3;
    case MouseButton::center: return 2;
    default: return 1;
    }
}

// Every mouse event first brings the pointer to its point (a press or
// release lands where the event says); a point with a NaN coordinate moves
// nothing, and its button still goes down or up so that none stays held.
void postMouse(Display* d, const SyntheticEvent& event) {
    const std::optional<int> x = coordinate(event.position.x);
    const std::optional<int> y = coordinate(event.position.y);
    if (x && y) XTestFakeMotionEvent(d, DefaultScreen(d), *x, *y, CurrentTime);
    const bool press = linuxdesk::isPress(event.type);
    if (press || linuxdesk::isRelease(event.type)) {
        XTestFakeButtonEvent(d, buttonNumber(event.button), press ? True : False, CurrentTime);
    }
}

void clickButton(Display* d, unsigned int button, std::int64_t times) {
    for (std::int64_t i = 0; i < times; ++i) {
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XTestFakeButtonEvent(d, button, False, CurrentTime);
    }
}

// One wheel click per line, as the wheel buttons carry no amount.
void postScroll(Display* d, const SyntheticEvent& event) {
    const std::int64_t vertical = event.vertical;
    const std::int64_t horizontal = event.horizontal;
    clickButton(d, vertical > 0 ? 4 : 5, vertical > 0 ? vertical : -vertical);
    clickButton(d, horizontal > 0 ? 6 : 7, horizontal > 0 ? horizontal : -horizontal);
}

// A key event with characters types them all on its way down; the matching
// up event carries the same characters and types nothing more. An X key
// event carries no modifier flags: the server derives them from the
// modifier keys that are down, which the key action presses itself.
bool postKey(Display* d, const SyntheticEvent& event) {
    static std::u32string points;
    if (!event.typesText) return pressKey(d, event.keyCode, event.down);
    linuxdesk::decodeUnits(event.units.data(), event.unitCount, points);
    for (const char32_t point : points) {
        if (!typeCodePoint(d, point)) return false;
    }
    return true;
}

} // namespace

// Every event uses whatever connection is current.
EventSource* createSource(std::int32_t) {
    static int connectionMarker = 0;
    return display() ? reinterpret_cast<EventSource*>(&connectionMarker) : nullptr;
}

void prepareText(const char16_t* units, std::size_t count) {
    static std::u32string points;
    Display* d = display();
    if (!d || !offersInput()) return;
    linuxdesk::decodeUnits(units, count, points);
    beginText(d, points);
}

// Posted once the server has processed the requests on a connection that is
// still there. The up event of typed characters has nothing to send.
bool post(std::uint32_t, Event* event) {
    const SyntheticEvent& fields = linuxdesk::fieldsOf(event);
    if (fields.typesText && !fields.down) return true;
    Display* d = display();
    if (!d || !offersInput()) return false;
    bool sent = true;
    switch (fields.kind) {
    case linuxdesk::EventKind::mouse: postMouse(d, fields); break;
    case linuxdesk::EventKind::scroll: postScroll(d, fields); break;
    case linuxdesk::EventKind::key: sent = postKey(d, fields); break;
    }
    XSync(d, False);
    return sent && display() != nullptr;
}

} // namespace kestrum::x11
