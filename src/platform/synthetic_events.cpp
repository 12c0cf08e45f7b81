#include "platform/synthetic_events.h"

#include <algorithm>

namespace kestrum::synthetic {
namespace {

using platform::Event;
using platform::EventSource;
using platform::MouseButton;
using platform::MouseEventType;

std::array<SyntheticEvent, 8>& pool() {
    static std::array<SyntheticEvent, 8> events;
    return events;
}

SyntheticEvent& fieldsOf(Event* event) { return *reinterpret_cast<SyntheticEvent*>(event); }

Event* make(EventKind kind) {
    for (SyntheticEvent& slot : pool()) {
        if (slot.inUse) continue;
        slot = SyntheticEvent{};
        slot.inUse = true;
        slot.kind = kind;
        return reinterpret_cast<Event*>(&slot);
    }
    return nullptr;
}

} // namespace

Event* createMouseEvent(EventSource*, MouseEventType type, platform::Point position,
                        MouseButton button) {
    Event* event = make(EventKind::mouse);
    if (event == nullptr) return nullptr;
    fieldsOf(event).type = type;
    fieldsOf(event).position = position;
    fieldsOf(event).button = button;
    return event;
}

// These desktops count clicks by their timing (and distance): there is
// nothing to set.
void setIntegerField(Event*, std::uint32_t, std::int64_t) {}

Event* createScrollWheelEvent(EventSource*, std::uint32_t, std::uint32_t, std::int32_t wheel1,
                              std::int32_t wheel2, std::int32_t) {
    Event* event = make(EventKind::scroll);
    if (event == nullptr) return nullptr;
    fieldsOf(event).vertical = wheel1;
    fieldsOf(event).horizontal = wheel2;
    return event;
}

Event* createKeyboardEvent(EventSource*, std::uint16_t keyCode, bool down) {
    Event* event = make(EventKind::key);
    if (event == nullptr) return nullptr;
    fieldsOf(event).keyCode = keyCode;
    fieldsOf(event).down = down;
    return event;
}

void setFlags(Event* event, std::uint64_t flags) { fieldsOf(event).flags = flags; }

void setUnicodeString(Event* event, const char16_t* units, std::size_t count) {
    SyntheticEvent& fields = fieldsOf(event);
    fields.unitCount = std::min(count, unitCapacity);
    std::copy(units, units + fields.unitCount, fields.units.begin());
    fields.typesText = true;
}

void release(Event* event) {
    if (event != nullptr) fieldsOf(event).inUse = false;
}

const SyntheticEvent& fieldsOf(const Event* event) {
    return *reinterpret_cast<const SyntheticEvent*>(event);
}

bool isPress(MouseEventType type) {
    return type == MouseEventType::leftMouseDown || type == MouseEventType::rightMouseDown ||
           type == MouseEventType::otherMouseDown;
}

bool isRelease(MouseEventType type) {
    return type == MouseEventType::leftMouseUp || type == MouseEventType::rightMouseUp ||
           type == MouseEventType::otherMouseUp;
}

} // namespace kestrum::synthetic
