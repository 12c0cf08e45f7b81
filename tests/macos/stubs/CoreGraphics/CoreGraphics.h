// Quartz Event Services and screen-capture access, as far as the backend
// uses them. A test fixture: the compile check reads it in place of the
// SDK's header. Apple's enumerations have a fixed underlying type, so in C++
// each is a type of its own: a constant of one cannot stand for another.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <stdbool.h>
#include <stdint.h>

// The geometry types: recent SDKs declare them in Core Foundation
// (CFCGTypes.h, which says so with CF_DEFINES_CG_TYPES) and Core Graphics
// takes them from there, as GNUstep 1.31 does; before that, Core Graphics
// declared them itself.
#if __has_include(<CoreFoundation/CFCGTypes.h>)
#include <CoreFoundation/CFCGTypes.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifndef CF_DEFINES_CG_TYPES
// https://developer.apple.com/documentation/corefoundation/cgfloat
// (double wherever the backend is built: every Mac it runs on is 64-bit)
#ifndef CGFLOAT_DEFINED
typedef double CGFloat;
#define CGFLOAT_DEFINED 1
#endif

// https://developer.apple.com/documentation/corefoundation/cgpoint
struct CGPoint {
    CGFloat x;
    CGFloat y;
};
typedef struct CGPoint CGPoint;
#endif

// https://developer.apple.com/documentation/coregraphics/cgpointmake(_:_:)
static inline CGPoint CGPointMake(CGFloat x, CGFloat y) {
    CGPoint point;
    point.x = x;
    point.y = y;
    return point;
}

// https://developer.apple.com/documentation/coregraphics/cgevent
typedef struct __CGEvent* CGEventRef;

// https://developer.apple.com/documentation/coregraphics/cgeventsource
typedef struct __CGEventSource* CGEventSourceRef;

// https://developer.apple.com/documentation/coregraphics/cgkeycode
typedef uint16_t CGKeyCode;

// https://developer.apple.com/documentation/coregraphics/cgeventflags
// (an options type: in C++ the integer itself, so that masks combine)
typedef uint64_t CGEventFlags;

// https://developer.apple.com/documentation/coregraphics/cgeventsourcestateid
enum CGEventSourceStateID : int32_t {
    kCGEventSourceStateHIDSystemState = 1,
};

// https://developer.apple.com/documentation/coregraphics/cgeventtype
enum CGEventType : uint32_t {
    kCGEventLeftMouseDown = 1,
    kCGEventLeftMouseUp = 2,
    kCGEventRightMouseDown = 3,
    kCGEventRightMouseUp = 4,
    kCGEventMouseMoved = 5,
    kCGEventLeftMouseDragged = 6,
    kCGEventOtherMouseDown = 25,
    kCGEventOtherMouseUp = 26,
};

// https://developer.apple.com/documentation/coregraphics/cgmousebutton
enum CGMouseButton : uint32_t {
    kCGMouseButtonLeft = 0,
    kCGMouseButtonRight = 1,
    kCGMouseButtonCenter = 2,
};

// https://developer.apple.com/documentation/coregraphics/cgeventfield/mouseeventclickstate
enum CGEventField : uint32_t {
    kCGMouseEventClickState = 1,
};

// https://developer.apple.com/documentation/coregraphics/cgscrolleventunit
enum CGScrollEventUnit : uint32_t {
    kCGScrollEventUnitLine = 1,
};

// https://developer.apple.com/documentation/coregraphics/cgeventtaplocation
enum CGEventTapLocation : uint32_t {
    kCGHIDEventTap = 0,
};

// https://developer.apple.com/documentation/coregraphics/cgeventsource/init(stateid:)
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID);

// https://developer.apple.com/documentation/coregraphics/cgevent/init(mouseeventsource:mousetype:mousecursorposition:mousebutton:)
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType,
                                   CGPoint mouseCursorPosition, CGMouseButton mouseButton);

// https://developer.apple.com/documentation/coregraphics/cgevent/setintegervaluefield(_:value:)
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value);

// https://developer.apple.com/documentation/coregraphics/cgevent/init(scrollwheelevent2source:units:wheelcount:wheel1:wheel2:wheel3:)
CGEventRef CGEventCreateScrollWheelEvent2(CGEventSourceRef source, CGScrollEventUnit units,
                                          uint32_t wheelCount, int32_t wheel1, int32_t wheel2,
                                          int32_t wheel3);

// https://developer.apple.com/documentation/coregraphics/cgevent/init(keyboardeventsource:virtualkey:keydown:)
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown);

// https://developer.apple.com/documentation/coregraphics/cgeventsetflags
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);

// https://developer.apple.com/documentation/coregraphics/cgevent/keyboardsetunicodestring(stringlength:unicodestring:)
void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength,
                                     const UniChar* unicodeString);

// https://developer.apple.com/documentation/coregraphics/cgevent/post(tap:)
void CGEventPost(CGEventTapLocation tap, CGEventRef event);

// https://developer.apple.com/documentation/coregraphics/cgpreflightscreencaptureaccess()
bool CGPreflightScreenCaptureAccess(void);

// https://developer.apple.com/documentation/coregraphics/cgrequestscreencaptureaccess()
bool CGRequestScreenCaptureAccess(void);

#ifdef __cplusplus
}
#endif
