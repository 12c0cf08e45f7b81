// Synthetic input through Quartz Event Services. Every event is created here
// under the Create rule and given back to the caller, who posts it once and
// releases it; the one event source lives for the whole run.
#include "platform/macos/internal.h"

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

namespace kestrum::macos {

using platform::Event;
using platform::EventSource;
using platform::MouseButton;
using platform::MouseEventType;

// The seam carries the window server's own numbers, so they pass unchanged.
static_assert(platform::hidSystemState == kCGEventSourceStateHIDSystemState);
static_assert(platform::clickStateField == kCGMouseEventClickState);
static_assert(platform::hidEventTap == kCGHIDEventTap);
static_assert(platform::scrollUnitLine == kCGScrollEventUnitLine);
static_assert(static_cast<CGEventType>(MouseEventType::leftMouseDown) == kCGEventLeftMouseDown);
static_assert(static_cast<CGEventType>(MouseEventType::leftMouseUp) == kCGEventLeftMouseUp);
static_assert(static_cast<CGEventType>(MouseEventType::rightMouseDown) == kCGEventRightMouseDown);
static_assert(static_cast<CGEventType>(MouseEventType::rightMouseUp) == kCGEventRightMouseUp);
static_assert(static_cast<CGEventType>(MouseEventType::mouseMoved) == kCGEventMouseMoved);
static_assert(static_cast<CGEventType>(MouseEventType::leftMouseDragged) ==
              kCGEventLeftMouseDragged);
static_assert(static_cast<CGEventType>(MouseEventType::otherMouseDown) == kCGEventOtherMouseDown);
static_assert(static_cast<CGEventType>(MouseEventType::otherMouseUp) == kCGEventOtherMouseUp);
static_assert(static_cast<CGMouseButton>(MouseButton::left) == kCGMouseButtonLeft);
static_assert(static_cast<CGMouseButton>(MouseButton::right) == kCGMouseButtonRight);
static_assert(static_cast<CGMouseButton>(MouseButton::center) == kCGMouseButtonCenter);
static_assert(sizeof(UniChar) == sizeof(char16_t));

namespace {

CGEventSourceRef sourceOf(EventSource* source) {
    return reinterpret_cast<CGEventSourceRef>(source);
}

CGEventRef eventOf(Event* event) { return reinterpret_cast<CGEventRef>(event); }

Event* handleOf(CGEventRef event) { return reinterpret_cast<Event*>(event); }

} // namespace

// Made once at start-up and never released: releasing one of several sources
// that share a state table would reset the keys and buttons it tracks.
EventSource* createSource(std::int32_t stateId) {
    return reinterpret_cast<EventSource*>(
        CGEventSourceCreate(static_cast<CGEventSourceStateID>(stateId)));
}

Event* createMouseEvent(EventSource* source, MouseEventType type, platform::Point position,
                        MouseButton button) {
    return handleOf(CGEventCreateMouseEvent(sourceOf(source), static_cast<CGEventType>(type),
                                            CGPointMake(position.x, position.y),
                                            static_cast<CGMouseButton>(button)));
}

void setIntegerField(Event* event, std::uint32_t field, std::int64_t value) {
    CGEventSetIntegerValueField(eventOf(event), static_cast<CGEventField>(field), value);
}

// The two-wheel form with fixed arguments: the variadic one cannot be called
// reliably through every calling convention.
Event* createScrollWheelEvent(EventSource* source, std::uint32_t unit, std::uint32_t wheelCount,
                              std::int32_t wheel1, std::int32_t wheel2, std::int32_t wheel3) {
    return handleOf(CGEventCreateScrollWheelEvent2(sourceOf(source),
                                                   static_cast<CGScrollEventUnit>(unit),
                                                   wheelCount, wheel1, wheel2, wheel3));
}

Event* createKeyboardEvent(EventSource* source, std::uint16_t keyCode, bool down) {
    return handleOf(
        CGEventCreateKeyboardEvent(sourceOf(source), static_cast<CGKeyCode>(keyCode), down));
}

void setFlags(Event* event, std::uint64_t flags) {
    CGEventSetFlags(eventOf(event), static_cast<CGEventFlags>(flags));
}

void setUnicodeString(Event* event, const char16_t* units, std::size_t count) {
    CGEventKeyboardSetUnicodeString(eventOf(event), static_cast<UniCharCount>(count),
                                    reinterpret_cast<const UniChar*>(units));
}

// A key event carries its characters itself, whatever the layout: there is
// nothing to get ready.
void prepareText(const char16_t*, std::size_t) {}

// The window server answers nothing: an event handed to it is posted. A
// null one, which CGEventPost would crash on, is not.
bool post(std::uint32_t tap, Event* event) {
    if (event == nullptr) return false;
    CGEventPost(static_cast<CGEventTapLocation>(tap), eventOf(event));
    return true;
}

// CFRelease crashes on null, and a null event is the seam's "absent".
void release(Event* event) {
    if (event != nullptr) CFRelease(eventOf(event));
}


} // namespace kestrum::macos
