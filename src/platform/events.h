// Event services: the synthetic mouse, wheel and key events that the input
// actions create, fill in and post, and the plain sleep between them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrum::platform {

// Opaque handles. Each backend defines what they are; the core only passes
// them back. A null handle means "absent": no source could be had, or the
// event could not be created.
struct EventSource;
struct Event;

struct Point {
    double x = 0;
    double y = 0;
};

// The window server's public values, so that a backend can pass them on as
// they are and a recorded event reads the same on every platform.
enum class MouseEventType : std::uint32_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    otherMouseDown = 25,
    otherMouseUp = 26,
};

enum class MouseButton : std::uint32_t {
    left = 0,
    right = 1,
    center = 2,
};

// The modifier bits of a key event's flags: a key is pressed as if these
// modifiers were held (Caps Lock as if locked).
inline constexpr std::uint64_t alphaShiftFlag = 0x10000; // Caps Lock
inline constexpr std::uint64_t shiftFlag = 0x20000;
inline constexpr std::uint64_t controlFlag = 0x40000;
inline constexpr std::uint64_t optionFlag = 0x80000;
inline constexpr std::uint64_t commandFlag = 0x100000;
inline constexpr std::uint64_t functionFlag = 0x800000; // the Fn key

inline constexpr std::int32_t hidSystemState = 1;   // the source's state table
inline constexpr std::uint32_t clickStateField = 1; // which click of a series
inline constexpr std::uint32_t hidEventTap = 0;     // where events are posted
inline constexpr std::uint32_t scrollUnitLine = 1;  // wheel deltas in lines

struct EventServices {
    EventSource* (*createSource)(std::int32_t stateId);
    Event* (*createMouseEvent)(EventSource* source, MouseEventType type,
                               Point position, MouseButton button);
    void (*setIntegerField)(Event* event, std::uint32_t field, std::int64_t value);
    Event* (*createScrollWheelEvent)(EventSource* source, std::uint32_t unit,
                                     std::uint32_t wheelCount, std::int32_t wheel1,
                                     std::int32_t wheel2, std::int32_t wheel3);
    Event* (*createKeyboardEvent)(EventSource* source, std::uint16_t keyCode, bool down);
    void (*setFlags)(Event* event, std::uint64_t flags);
    void (*setUnicodeString)(Event* event, const char16_t* units, std::size_t count);
    // The text ahead, before the first key event of its characters: a
    // backend that must get ready for the characters it cannot type yet (a
    // Linux keymap binds every character its layout lacks in one change)
    // does so here. A usual text comes whole; a long one in stretches of
    // whole characters, a few thousand units each, in order, each before
    // its own first key, so that no backend holds a copy of the whole text.
    // Never called for an empty text.
    void (*prepareText)(const char16_t* units, std::size_t count);
    // True once the event has entered the desktop's input stream; false when
    // it could not (the display went away, the compositor refused it, no
    // route can type its characters), so that no reply claims what did not
    // happen.
    bool (*post)(std::uint32_t tap, Event* event);
    void (*release)(Event* event);
    void (*sleepMicroseconds)(std::uint32_t micros);
};

} // namespace kestrum::platform
