// Synthetic input through XTest. An event is a plain record until it is
// posted; posting sends its fake input and waits until the server has
// processed it, so that "ok" means the input is in the server's stream.
#include "platform/linux/keycodes.h"
#include "platform/posix/posix.h"
#include "platform/x11/x11.h"

#include <X11/extensions/XTest.h>

#include <array>

#include <sys/prctl.h>

namespace kestrum::x11 {
namespace {

using platform::Event;
using platform::EventSource;
using platform::MouseButton;
using platform::MouseEventType;

enum class Kind { mouse, scroll, key };

struct Synthetic {
    bool inUse = false;
    Kind kind = Kind::mouse;
    MouseEventType type = MouseEventType::mouseMoved;
    platform::Point position;
    MouseButton button = MouseButton::left;
    std::int32_t vertical = 0;   // lines, positive up
    std::int32_t horizontal = 0; // lines, positive left
    std::uint16_t keyCode = 0;   // the virtual key code of a key event
    bool down = false;
    bool typesText = false; // a key event with characters attached
    std::u32string text;    // its characters; the storage is kept
};

// Events live in a few slots of their own rather than on the heap: the
// actions make one event at a time and release it once posted, so the hot
// path allocates nothing (a slot's text keeps the largest storage it had).
std::array<Synthetic, 4>& slots() {
    static std::array<Synthetic, 4> all;
    return all;
}

Synthetic* asSynthetic(Event* event) { return reinterpret_cast<Synthetic*>(event); }

// The source stands for the connection, which may be replaced when the
// server restarts; every event uses whatever connection is current.
EventSource* createSource(std::int32_t) {
    static int connectionMarker = 0;
    return display() ? reinterpret_cast<EventSource*>(&connectionMarker) : nullptr;
}

Synthetic* take(Kind kind) {
    if (!display()) return nullptr;
    for (Synthetic& slot : slots()) {
        if (slot.inUse) continue;
        slot.inUse = true;
        slot.kind = kind;
        slot.typesText = false;
        slot.text.clear();
        return &slot;
    }
    return nullptr;
}

Event* createMouseEvent(EventSource*, MouseEventType type, platform::Point position,
                        MouseButton button) {
    Synthetic* event = take(Kind::mouse);
    if (!event) return nullptr;
    event->type = type;
    event->position = position;
    event->button = button;
    return reinterpret_cast<Event*>(event);
}

// X clients count clicks by their timing; there is nothing to set.
void setIntegerField(Event*, std::uint32_t, std::int64_t) {}

Event* createScrollWheelEvent(EventSource*, std::uint32_t, std::uint32_t, std::int32_t wheel1,
                              std::int32_t wheel2, std::int32_t) {
    Synthetic* event = take(Kind::scroll);
    if (!event) return nullptr;
    event->vertical = wheel1;
    event->horizontal = wheel2;
    return reinterpret_cast<Event*>(event);
}

// A key without an X11 place (Function) cannot be created.
Event* createKeyboardEvent(EventSource*, std::uint16_t keyCode, bool down) {
    if (!linuxdesk::evdevCodeForKeyCode(keyCode) && !keysymForKeyCode(keyCode)) return nullptr;
    Synthetic* event = take(Kind::key);
    if (!event) return nullptr;
    event->keyCode = keyCode;
    event->down = down;
    return reinterpret_cast<Event*>(event);
}

// An X key event carries no modifier flags: the server derives them from the
// modifier keys that are down, which the key action presses itself.
void setFlags(Event*, std::uint64_t) {}

void setUnicodeString(Event* event, const char16_t* units, std::size_t count) {
    Synthetic* key = asSynthetic(event);
    decodeUnits(units, count, key->text);
    key->typesText = true;
}

// The text's absent characters are bound before its first key.
void prepareText(const char16_t* units, std::size_t count) {
    static std::u32string points;
    Display* d = display();
    if (!d || !offersInput()) return;
    decodeUnits(units, count, points);
    beginText(d, points);
}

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
// up event carries the same characters and types nothing more.
void postKey(Display* d, const Synthetic& event) {
    if (!event.typesText) {
        pressKey(d, event.keyCode, event.down);
    } else if (event.down) {
        for (const char32_t point : event.text) typeCodePoint(d, point);
    }
}

void post(std::uint32_t, Event* event) {
    Display* d = display();
    if (!d || !offersInput()) return;
    const Synthetic& fields = *asSynthetic(event);
    if (fields.kind == Kind::key && fields.typesText && !fields.down) return;
    switch (fields.kind) {
    case Kind::mouse: postMouse(d, fields); break;
    case Kind::scroll: postScroll(d, fields); break;
    case Kind::key: postKey(d, fields); break;
    }
    XSync(d, False);
}

void release(Event* event) { asSynthetic(event)->inUse = false; }

// A plain sleep, without the timer slack that would lengthen every pause.
void sleepMicroseconds(std::uint32_t micros) {
    static const bool precise = [] {
        // The default timer slack of 50 us would lengthen every pause by it.
        prctl(PR_SET_TIMERSLACK, 1UL);
        return true;
    }();
    (void)precise;
    sleepNoting(micros);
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
