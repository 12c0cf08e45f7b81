// Synthetic input through XTest. An event is a plain record until it is
// posted; posting sends its fake input and waits until the server has
// processed it, so that "ok" means the input is in the server's stream.
#include "platform/posix/posix.h"
#include "platform/x11/x11.h"

#include <X11/extensions/XTest.h>

#include <sys/prctl.h>

namespace kestrum::x11 {
namespace {

using platform::Event;
using platform::EventSource;
using platform::MouseButton;
using platform::MouseEventType;

enum class Kind { mouse, scroll, key };

struct Synthetic {
    Kind kind = Kind::mouse;
    MouseEventType type = MouseEventType::mouseMoved;
    platform::Point position;
    MouseButton button = MouseButton::left;
    std::int32_t vertical = 0;   // lines, positive up
    std::int32_t horizontal = 0; // lines, positive left
    KeySym keysym = NoSymbol;
    bool down = false;
    std::optional<std::u32string> text; // the characters a key event types
};

Synthetic* asSynthetic(Event* event) { return reinterpret_cast<Synthetic*>(event); }

// The source stands for the connection, which may be replaced when the
// server restarts; every event uses whatever connection is current.
EventSource* createSource(std::int32_t) {
    static int connectionMarker = 0;
    return display() ? reinterpret_cast<EventSource*>(&connectionMarker) : nullptr;
}

Event* make(const Synthetic& fields) {
    if (!display()) return nullptr;
    return reinterpret_cast<Event*>(new Synthetic(fields));
}

Event* createMouseEvent(EventSource*, MouseEventType type, platform::Point position,
                        MouseButton button) {
    Synthetic fields;
    fields.kind = Kind::mouse;
    fields.type = type;
    fields.position = position;
    fields.button = button;
    return make(fields);
}

// X clients count clicks by their timing; there is nothing to set.
void setIntegerField(Event*, std::uint32_t, std::int64_t) {}

Event* createScrollWheelEvent(EventSource*, std::uint32_t, std::uint32_t, std::int32_t wheel1,
                              std::int32_t wheel2, std::int32_t) {
    Synthetic fields;
    fields.kind = Kind::scroll;
    fields.vertical = wheel1;
    fields.horizontal = wheel2;
    return make(fields);
}

Event* createKeyboardEvent(EventSource*, std::uint16_t keyCode, bool down) {
    const std::optional<KeySym> keysym = keysymForKeyCode(keyCode);
    if (!keysym) return nullptr;
    Synthetic fields;
    fields.kind = Kind::key;
    fields.keysym = *keysym;
    fields.down = down;
    return make(fields);
}

// An X key event carries no modifier flags: the server derives them from the
// modifier keys that are down, which the key action presses itself.
void setFlags(Event*, std::uint64_t) {}

void setUnicodeString(Event* event, const char16_t* units, std::size_t count) {
    asSynthetic(event)->text = codePointsOf(units, count);
}

// Each character is bound as it comes (see keymap.cpp).
void prepareText(const char16_t*, std::size_t) {}

unsigned int buttonNumber(MouseButton button) {
    switch (button) {
    case MouseButton::right: return 3;
    case MouseButton::center: return 2;
    default: return 1;
    }
}

bool isPress(MouseEventType type) {
    return type == MouseEventType::leftMouseDown || type == MouseEventType::rightMouseDown ||
           type == MouseEventType::otherMouseDown;
}

bool isRelease(MouseEventType type) {
    return type == MouseEventType::leftMouseUp || type == MouseEventType::rightMouseUp ||
           type == MouseEventType::otherMouseUp;
}

// Every mouse event first brings the pointer to its point (a press or
// release lands where the event says); a point with a NaN coordinate moves
// nothing, and its button still goes down or up so that none stays held.
void postMouse(Display* d, const Synthetic& event) {
    const std::optional<int> x = coordinate(event.position.x);
    const std::optional<int> y = coordinate(event.position.y);
    if (x && y) XTestFakeMotionEvent(d, DefaultScreen(d), *x, *y, CurrentTime);
    if (isPress(event.type) || isRelease(event.type)) {
        XTestFakeButtonEvent(d, buttonNumber(event.button), isPress(event.type) ? True : False,
                             CurrentTime);
    }
}

void clickButton(Display* d, unsigned int button, std::int64_t times) {
    for (std::int64_t i = 0; i < times; ++i) {
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XTestFakeButtonEvent(d, button, False, CurrentTime);
    }
}

// One wheel click per line, as the wheel buttons carry no amount.
void postScroll(Display* d, const Synthetic& event) {
    const std::int64_t vertical = event.vertical;
    const std::int64_t horizontal = event.horizontal;
    clickButton(d, vertical > 0 ? 4 : 5, vertical > 0 ? vertical : -vertical);
    clickButton(d, horizontal > 0 ? 6 : 7, horizontal > 0 ? horizontal : -horizontal);
}

// A key event with characters types them all on its way down; the matching
// up event carries the same characters and types nothing more. A plain key
// (Return or Tab inside a text) leaves the borrowed keycodes bound: its own
// keysym is in the layout, so it never lands on one of them.
void postKey(Display* d, const Synthetic& event) {
    if (event.text) {
        if (!event.down) return;
        for (const char32_t point : *event.text) typeKeysym(d, keysymForCodePoint(point));
        return;
    }
    pressKeysym(d, event.keysym, event.down);
}

void post(std::uint32_t, Event* event) {
    Display* d = display();
    if (!d || !offersXTest()) return;
    const Synthetic& fields = *asSynthetic(event);
    if (fields.kind == Kind::key && fields.text && !fields.down) return; // typed on the way down
    switch (fields.kind) {
    case Kind::mouse: postMouse(d, fields); break;
    case Kind::scroll: postScroll(d, fields); break;
    case Kind::key: postKey(d, fields); break;
    }
    XSync(d, False);
}

void release(Event* event) { delete asSynthetic(event); }

// A plain sleep: borrowed keycodes keep their bindings through the pauses of
// a text and go back before the reply (see keymap.cpp).
void sleepMicroseconds(std::uint32_t micros) {
    static const bool precise = [] {
        // The default timer slack of 50 us would lengthen every pause by it.
        prctl(PR_SET_TIMERSLACK, 1UL);
        return true;
    }();
    (void)precise;
    posix::sleepMicroseconds(micros);
}

} // namespace

const platform::EventServices& eventServices() {
    static const platform::EventServices table{
        createSource, createMouseEvent, setIntegerField, createScrollWheelEvent,
        createKeyboardEvent, setFlags, setUnicodeString, prepareText, post, release,
        sleepMicroseconds};
    return table;
}

} // namespace kestrum::x11
