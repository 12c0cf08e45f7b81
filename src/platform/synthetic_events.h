// Events as plain records, for the desktops that have no event objects of
// their own to make (Linux's and Windows'): an event is a record until the
// backend posts it, and only posting differs (XTest requests, a virtual
// device's requests, SendInput). Records come from a small pool, since the
// core makes, posts and releases one event at a time: nothing is allocated
// per event.
#pragma once

#include "platform/platform.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrum::synthetic {

enum class EventKind { mouse, scroll, key };

// The most UTF-16 units an event keeps: the core sends a character's units
// in pieces of at most 20.
inline constexpr std::size_t unitCapacity = 32;

struct SyntheticEvent {
    bool inUse = false;
    EventKind kind = EventKind::mouse;
    platform::MouseEventType type = platform::MouseEventType::mouseMoved;
    platform::Point position;
    platform::MouseButton button = platform::MouseButton::left;
    std::int32_t vertical = 0;   // lines, positive up
    std::int32_t horizontal = 0; // lines, positive left
    std::uint16_t keyCode = 0;   // the virtual key code of a key event
    bool down = false;
    std::uint64_t flags = 0;
    bool typesText = false; // a key event with characters attached
    std::array<char16_t, unitCapacity> units{};
    std::size_t unitCount = 0;
};

const SyntheticEvent& fieldsOf(const platform::Event* event);

bool isPress(platform::MouseEventType type);
bool isRelease(platform::MouseEventType type);

// The event operations of the seam that only fill in records. A desktop adds
// its source, its preparation of a text, its posting and its sleep. A full
// pool makes no event.
platform::Event* createMouseEvent(platform::EventSource* source, platform::MouseEventType type,
                                  platform::Point position, platform::MouseButton button);
void setIntegerField(platform::Event* event, std::uint32_t field, std::int64_t value);
platform::Event* createScrollWheelEvent(platform::EventSource* source, std::uint32_t unit,
                                        std::uint32_t wheelCount, std::int32_t wheel1,
                                        std::int32_t wheel2, std::int32_t wheel3);
platform::Event* createKeyboardEvent(platform::EventSource* source, std::uint16_t keyCode,
                                     bool down);
void setFlags(platform::Event* event, std::uint64_t flags);
void setUnicodeString(platform::Event* event, const char16_t* units, std::size_t count);
void release(platform::Event* event);

} // namespace kestrum::synthetic
