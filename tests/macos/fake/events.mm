// Quartz Event Services: the event source, the mouse, wheel and key events
// made from it, and their posting. A posted event enters the simulated
// world's list of what reached the desktop.
// https://developer.apple.com/documentation/coregraphics/quartz-event-services
#include "internal.h"

#include <CoreGraphics/CoreGraphics.h>

#include <array>
#include <set>

namespace kestrum::fake {
namespace {

// Which events a field belongs to, as Apple's field names say.
enum class Family { mouse, keyboard, scroll };

struct FieldRow {
    std::uint32_t field;
    const char* name;
    Family family;
};

// The fields the fake knows, with the numbers of the SDK's enumeration.
// https://developer.apple.com/documentation/coregraphics/cgeventfield
constexpr std::array knownFields{
    FieldRow{0, "kCGMouseEventNumber", Family::mouse},
    FieldRow{1, "kCGMouseEventClickState", Family::mouse},
    FieldRow{2, "kCGMouseEventPressure", Family::mouse},
    FieldRow{3, "kCGMouseEventButtonNumber", Family::mouse},
    FieldRow{4, "kCGMouseEventDeltaX", Family::mouse},
    FieldRow{5, "kCGMouseEventDeltaY", Family::mouse},
    FieldRow{6, "kCGMouseEventInstantMouser", Family::mouse},
    FieldRow{7, "kCGMouseEventSubtype", Family::mouse},
    FieldRow{8, "kCGKeyboardEventAutorepeat", Family::keyboard},
    FieldRow{9, "kCGKeyboardEventKeycode", Family::keyboard},
    FieldRow{10, "kCGKeyboardEventKeyboardType", Family::keyboard},
    FieldRow{11, "kCGScrollWheelEventDeltaAxis1", Family::scroll},
    FieldRow{12, "kCGScrollWheelEventDeltaAxis2", Family::scroll},
    FieldRow{13, "kCGScrollWheelEventDeltaAxis3", Family::scroll},
};

// https://developer.apple.com/documentation/coregraphics/cgeventtype
// (the mouse types: buttons, moves and drags)
const std::set<std::uint32_t> mouseTypes{1, 2, 3, 4, 5, 6, 7, 25, 26, 27};
const std::set<std::uint32_t> otherButtonTypes{25, 26, 27};

// The window server cuts a key event's string after 20 UTF-16 units: not
// documented, but long known from those who met it.
constexpr UniCharCount unicodeLimit = 20;

Family familyOf(simulated::EventKind kind) {
    switch (kind) {
    case simulated::EventKind::mouse: return Family::mouse;
    case simulated::EventKind::keyboard: return Family::keyboard;
    case simulated::EventKind::scroll: return Family::scroll;
    }
    return Family::mouse;
}

const char* familyName(Family family) {
    switch (family) {
    case Family::mouse: return "mouse";
    case Family::keyboard: return "keyboard";
    case Family::scroll: return "scroll-wheel";
    }
    return "";
}

// A null source is allowed everywhere; anything else must be a live one.
bool fromSource(CGEventSourceRef source, const char* function) {
    return source != nullptr && live(source, Kind::eventSource, function) != nullptr;
}

// The next creation of an event, or null when the world says this one fails.
CGEventRef create(simulated::PostedEvent content) {
    simulated::World& world = simulated::world();
    const int index = world.creations++;
    if (world.failEveryCreation || world.failingCreations.count(index) > 0) return nullptr;
    ++world.liveEvents;
    auto event = std::make_unique<Event>();
    event->content = content;
    return reinterpret_cast<CGEventRef>(keep(std::move(event)));
}

Event* liveEvent(CGEventRef event, const char* function) {
    return liveAs<Event>(event, Kind::event, function);
}

} // namespace
} // namespace kestrum::fake

using namespace kestrum;
using namespace kestrum::fake;
using simulated::joinArgs;
using simulated::record;

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID) {
    const auto id = static_cast<std::int32_t>(stateID);
    record("createSource", joinArgs(id));
    // Private, combined session, HID system.
    if (id < -1 || id > 1) {
        violation("CGEventSourceCreate", "state " + std::to_string(id) + " is not a source state");
    }
    if (!simulated::world().sourceAvailable) return nullptr;
    auto source = std::make_unique<EventSource>();
    source->stateId = id;
    return reinterpret_cast<CGEventSourceRef>(keep(std::move(source)));
}

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType,
                                   CGPoint mouseCursorPosition, CGMouseButton mouseButton) {
    const auto type = static_cast<std::uint32_t>(mouseType);
    const auto button = static_cast<std::uint32_t>(mouseButton);
    record("createMouseEvent", joinArgs(type, mouseCursorPosition.x, mouseCursorPosition.y, button));
    const char* function = "CGEventCreateMouseEvent";
    if (mouseTypes.count(type) == 0) {
        violation(function, "event type " + std::to_string(type) + " is not a mouse event type");
    }
    if (button > 31) {
        violation(function, "button " + std::to_string(button) + " (buttons are 0 to 31)");
    } else if (otherButtonTypes.count(type) > 0 && button < 2) {
        violation(function, "an other-button event with button " + std::to_string(button) +
                                " (other buttons are 2 to 31)");
    }
    simulated::PostedEvent content;
    content.kind = simulated::EventKind::mouse;
    content.fromSource = fromSource(source, function);
    content.type = static_cast<platform::MouseEventType>(type);
    content.position = {mouseCursorPosition.x, mouseCursorPosition.y};
    content.button = static_cast<platform::MouseButton>(button);
    return create(content);
}

void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value) {
    const auto number = static_cast<std::uint32_t>(field);
    record("setIntegerField", joinArgs(number, value));
    const char* function = "CGEventSetIntegerValueField";
    Event* target = liveEvent(event, function);
    if (target == nullptr) return;
    const FieldRow* row = nullptr;
    for (const FieldRow& known : knownFields) {
        if (known.field == number) row = &known;
    }
    if (row == nullptr) {
        violation(function, "field " + std::to_string(number) + " is not one the fake knows");
        return;
    }
    const Family family = familyOf(target->content.kind);
    if (row->family != family) {
        violation(function, std::string(row->name) + " is a field of " + familyName(row->family) +
                                " events, set on a " + familyName(family) + " event");
        return;
    }
    target->fields[number] = value;
    if (number == kCGMouseEventClickState) target->content.clickState = value;
}

CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef source, CGScrollEventUnit units,
                                          uint32_t wheelCount, int32_t wheel1, int32_t wheel2,
                                          int32_t wheel3) {
    const auto unit = static_cast<std::uint32_t>(units);
    record("createScrollWheelEvent", joinArgs(unit, wheelCount, wheel1, wheel2, wheel3));
    const char* function = "CGEventCreateScrollWheelEvent2";
    // Pixels or lines.
    if (unit > 1) violation(function, "unit " + std::to_string(unit) + " is not a scroll unit");
    // "The number of scrolling devices on the mouse, up to a maximum of 3."
    if (wheelCount < 1 || wheelCount > 3) {
        violation(function, "wheel count " + std::to_string(wheelCount) + " (1 to 3)");
    }
    simulated::PostedEvent content;
    content.kind = simulated::EventKind::scroll;
    content.fromSource = fromSource(source, function);
    content.unit = unit;
    content.wheelCount = wheelCount;
    content.wheel1 = wheel1;
    content.wheel2 = wheel2;
    content.wheel3 = wheel3;
    return create(content);
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown) {
    record("createKeyboardEvent", joinArgs(virtualKey, keyDown ? "down" : "up"));
    simulated::PostedEvent content;
    content.kind = simulated::EventKind::keyboard;
    content.fromSource = fromSource(source, "CGEventCreateKeyboardEvent");
    content.keyCode = virtualKey;
    content.down = keyDown;
    return create(content);
}

void CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
    record("setFlags", joinArgs(flags));
    if (Event* target = liveEvent(event, "CGEventSetFlags")) target->content.flags = flags;
}

void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength,
                                     const UniChar* unicodeString) {
    record("setUnicodeString", joinArgs(stringLength));
    const char* function = "CGEventKeyboardSetUnicodeString";
    Event* target = liveEvent(event, function);
    if (target == nullptr) return;
    if (target->content.kind != simulated::EventKind::keyboard) {
        violation(function, std::string("the string of a ") +
                                familyName(familyOf(target->content.kind)) + " event");
        return;
    }
    if (unicodeString == nullptr && stringLength > 0) {
        violation(function, "no units for a length of " + std::to_string(stringLength));
        return;
    }
    UniCharCount kept = stringLength;
    if (stringLength > unicodeLimit) {
        violation(function, std::to_string(stringLength) + " units, past the " +
                                std::to_string(unicodeLimit) + " the window server keeps");
        kept = unicodeLimit;
    }
    if (kept == 0) {
        target->content.unicode.clear();
    } else {
        target->content.unicode.assign(reinterpret_cast<const char16_t*>(unicodeString), kept);
    }
}

void CGEventPost(CGEventTapLocation tap, CGEventRef event) {
    const auto location = static_cast<std::uint32_t>(tap);
    record("post", joinArgs(location));
    const char* function = "CGEventPost";
    // The HID system, the session and the annotated session.
    if (location > 2) violation(function, "tap " + std::to_string(location) + " is not a tap");
    Event* posted = liveEvent(event, function);
    if (posted == nullptr) return;
    simulated::World& world = simulated::world();
    // An event the window server refuses is lost without a word: CGEventPost
    // has nothing to say it with.
    if (world.failingPosts.count(world.postsAsked++) > 0) return;
    simulated::PostedEvent copy = posted->content;
    copy.tap = location;
    copy.at = world.now;
    // A process ended by a signal posts nothing more.
    if (world.endedBy == 0) world.posted.push_back(copy);
}
