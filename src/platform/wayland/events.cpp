// Synthetic input through the virtual pointer and keyboard. An event is a
// plain record until it is posted; posting sends its requests and waits
// until the compositor has handled them, so that "ok" means the input is in
// the compositor's stream. Events come from a small pool, since the core
// makes, posts and releases one at a time: nothing is allocated per event.
#include "platform/linux/keycodes.h"
#include "platform/wayland/wayland.h"

#include <linux/input-event-codes.h>
#include <sys/prctl.h>

#include "platform/posix/posix.h"

#include <array>

namespace kestrum::wayland {
namespace {

using platform::Event;
using platform::EventSource;
using platform::MouseButton;
using platform::MouseEventType;

enum class Kind { mouse, scroll, key };

// The most UTF-16 units an event keeps: the core sends a character's units
// in pieces of at most 20.
constexpr std::size_t unitCapacity = 32;

struct Synthetic {
    bool inUse = false;
    Kind kind = Kind::mouse;
    MouseEventType type = MouseEventType::mouseMoved;
    platform::Point position;
    MouseButton button = MouseButton::left;
    std::int32_t vertical = 0;   // lines, positive up
    std::int32_t horizontal = 0; // lines, positive left
    std::uint16_t evdev = 0;
    bool down = false;
    std::uint64_t flags = 0;
    std::array<char16_t, unitCapacity> units{};
    std::size_t unitCount = 0;
    bool typesText = false;
};

std::array<Synthetic, 8>& pool() {
    static std::array<Synthetic, 8> events;
    return events;
}

Synthetic* asSynthetic(Event* event) { return reinterpret_cast<Synthetic*>(event); }

// An event exists only while the devices do; a full pool makes none.
Event* make(Kind kind) {
    if (pointer() == nullptr || keyboard() == nullptr) return nullptr;
    for (Synthetic& slot : pool()) {
        if (slot.inUse) continue;
        slot = Synthetic{};
        slot.inUse = true;
        slot.kind = kind;
        return reinterpret_cast<Event*>(&slot);
    }
    return nullptr;
}

// The source stands for the connection, which may be replaced when the
// compositor restarts; every event uses whatever connection is current.
// Asking for it at start-up makes the devices, long before the first key.
EventSource* createSource(std::int32_t) {
    static int connectionMarker = 0;
    return reconnect() && devicesReady() ? reinterpret_cast<EventSource*>(&connectionMarker)
                                         : nullptr;
}

Event* createMouseEvent(EventSource*, MouseEventType type, platform::Point position,
                        MouseButton button) {
    Event* event = make(Kind::mouse);
    if (event == nullptr) return nullptr;
    Synthetic& fields = *asSynthetic(event);
    fields.type = type;
    fields.position = position;
    fields.button = button;
    return event;
}

// Wayland clients count clicks by their timing; there is nothing to set.
void setIntegerField(Event*, std::uint32_t, std::int64_t) {}

Event* createScrollWheelEvent(EventSource*, std::uint32_t, std::uint32_t, std::int32_t wheel1,
                              std::int32_t wheel2, std::int32_t) {
    Event* event = make(Kind::scroll);
    if (event == nullptr) return nullptr;
    asSynthetic(event)->vertical = wheel1;
    asSynthetic(event)->horizontal = wheel2;
    return event;
}

Event* createKeyboardEvent(EventSource*, std::uint16_t keyCode, bool down) {
    const std::optional<std::uint16_t> evdev = linuxdesk::evdevCodeForKeyCode(keyCode);
    if (!evdev) return nullptr;
    Event* event = make(Kind::key);
    if (event == nullptr) return nullptr;
    asSynthetic(event)->evdev = *evdev;
    asSynthetic(event)->down = down;
    return event;
}

void setFlags(Event* event, std::uint64_t flags) { asSynthetic(event)->flags = flags; }

void setUnicodeString(Event* event, const char16_t* units, std::size_t count) {
    Synthetic& fields = *asSynthetic(event);
    fields.unitCount = std::min(count, unitCapacity);
    std::copy(units, units + fields.unitCount, fields.units.begin());
    fields.typesText = true;
}

void prepareText(const char16_t* units, std::size_t count) { prepareCharacters(units, count); }

std::uint32_t buttonCode(MouseButton button) {
    switch (button) {
    case MouseButton::right: return BTN_RIGHT;
    case MouseButton::center: return BTN_MIDDLE;
    default: return BTN_LEFT;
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

void postMouse(const Synthetic& event) {
    if (isPress(event.type) || isRelease(event.type)) {
        pressButton(event.position, buttonCode(event.button), isPress(event.type));
    } else {
        movePointer(event.position);
    }
}

// A key event with characters types them all on its way down; the matching
// up event carries the same characters and types nothing more.
void postKey(const Synthetic& event) {
    if (event.typesText) {
        if (event.down) typeCharacters(event.units.data(), event.unitCount);
        return;
    }
    pressKey(event.evdev, event.down, event.flags);
}

void post(std::uint32_t, Event* event) {
    const Synthetic& fields = *asSynthetic(event);
    if (fields.kind == Kind::key && fields.typesText && !fields.down) return;
    switch (fields.kind) {
    case Kind::mouse: postMouse(fields); break;
    case Kind::scroll: scrollWheel(fields.vertical, fields.horizontal); break;
    case Kind::key: postKey(fields); break;
    }
    roundTrip();
}

void release(Event* event) { asSynthetic(event)->inUse = false; }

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

} // namespace kestrum::wayland
