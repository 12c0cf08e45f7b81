// Synthetic input through SendInput. An event is a plain record until it is
// posted; posting turns it into the inputs a mouse or keyboard would make
// and hands them to SendInput in one call, whose count of inserted inputs
// says whether the event reached the desktop. Records come from a small
// pool, since the core makes, posts and releases one event at a time.
#include "platform/diagnostics.h"
#include "platform/windows/internal.h"

#include <algorithm>
#include <array>
#include <string>

namespace kestrum::windows {
namespace {

using platform::Event;
using platform::EventSource;
using platform::MouseButton;
using platform::MouseEventType;

enum class Kind { mouse, scroll, key };

// The most UTF-16 units an event keeps: the core sends a character's units
// in pieces of at most 20.
constexpr std::size_t unitCapacity = 32;

struct Record {
    bool inUse = false;
    Kind kind = Kind::mouse;
    MouseEventType type = MouseEventType::mouseMoved;
    platform::Point position;
    MouseButton button = MouseButton::left;
    std::int32_t vertical = 0;   // lines, positive up
    std::int32_t horizontal = 0; // lines, positive left
    std::uint16_t keyCode = 0;
    bool down = false;
    bool typesText = false;
    std::array<char16_t, unitCapacity> units{};
    std::size_t unitCount = 0;
};

std::array<Record, 8> pool;

// The inputs of one event; the wheel's notches are the most.
std::array<INPUT, std::max(wheelInputCapacity, 2 * unitCapacity)> inputs;

Record& recordOf(Event* event) { return *reinterpret_cast<Record*>(event); }

// A full pool makes no event.
Event* make(Kind kind) {
    for (Record& slot : pool) {
        if (slot.inUse) continue;
        slot = Record{};
        slot.inUse = true;
        slot.kind = kind;
        return reinterpret_cast<Event*>(&slot);
    }
    return nullptr;
}

struct ButtonFlags {
    DWORD down;
    DWORD up;
};

ButtonFlags buttonFlags(MouseButton button) {
    switch (button) {
    case MouseButton::right: return {MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP};
    case MouseButton::center: return {MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP};
    default: return {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP};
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

// True when every input was inserted. SendInput says nothing of input that
// a window of higher integrity drops (UIPI), only of what it refused.
bool send(std::size_t count) {
    if (count == 0) return true;
    const UINT inserted = SendInput(static_cast<UINT>(count), inputs.data(), sizeof(INPUT));
    if (inserted == count) return true;
    platform::explain("SendInput inserted " + std::to_string(inserted) + " of " +
                      std::to_string(count) + " inputs (error " +
                      std::to_string(GetLastError()) + ")");
    return false;
}

// One input: the move to the event's point and its button, so that a press
// or release lands where the event says. A point with a NaN coordinate
// moves nothing, and its button still goes down or up so that none stays
// held.
bool postMouse(const Record& event) {
    INPUT& input = inputs[0];
    input = INPUT{};
    input.type = INPUT_MOUSE;
    const VirtualDesktop desktop = virtualDesktop();
    const std::optional<LONG> x = absoluteCoordinate(event.position.x, desktop.left, desktop.width);
    const std::optional<LONG> y = absoluteCoordinate(event.position.y, desktop.top, desktop.height);
    if (x && y) {
        input.mi.dx = *x;
        input.mi.dy = *y;
        input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    }
    if (isPress(event.type)) input.mi.dwFlags |= buttonFlags(event.button).down;
    if (isRelease(event.type)) input.mi.dwFlags |= buttonFlags(event.button).up;
    return send(input.mi.dwFlags != 0 ? 1 : 0);
}

bool postScroll(const Record& event) {
    return send(wheelInputs(event.vertical, event.horizontal, inputs.data()));
}

// A key event with characters types them all on its way down; the matching
// up event carries the same characters and types nothing more. A key code
// without a key of its own presses nothing. A Windows key event carries no
// modifier flags: the modifiers are the keys that are down, which the key
// action presses itself.
bool postKey(const Record& event) {
    if (event.typesText) {
        if (!event.down) return true;
        return send(unicodeInputs(event.units.data(), event.unitCount, inputs.data()));
    }
    const std::optional<KeyPlace> place = keyPlace(event.keyCode);
    if (!place) return true;
    inputs[0] = keyInput(*place, virtualKeyIn(*place, currentLayout()), event.down);
    return send(1);
}

// Coordinates are the desktop's pixels, not the scaled ones a process that
// knows nothing of display scaling would be shown. Asked for at run time,
// since older systems lack the per-monitor kind.
void becomeDpiAware() {
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    const auto setContext = reinterpret_cast<SetContext>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    if (setContext == nullptr || !setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
        SetProcessDPIAware();
    }
}

} // namespace

// The source stands for the desktop session, which is always there to post
// to; whether input reaches it is the accessibility probe's question.
EventSource* createSource(std::int32_t) {
    static int sessionMarker = 0;
    becomeDpiAware();
    return reinterpret_cast<EventSource*>(&sessionMarker);
}

Event* createMouseEvent(EventSource*, MouseEventType type, platform::Point position,
                        MouseButton button) {
    Event* event = make(Kind::mouse);
    if (event == nullptr) return nullptr;
    recordOf(event).type = type;
    recordOf(event).position = position;
    recordOf(event).button = button;
    return event;
}

// Windows counts clicks by their timing and distance; there is nothing to set.
void setIntegerField(Event*, std::uint32_t, std::int64_t) {}

Event* createScrollWheelEvent(EventSource*, std::uint32_t, std::uint32_t, std::int32_t wheel1,
                              std::int32_t wheel2, std::int32_t) {
    Event* event = make(Kind::scroll);
    if (event == nullptr) return nullptr;
    recordOf(event).vertical = wheel1;
    recordOf(event).horizontal = wheel2;
    return event;
}

Event* createKeyboardEvent(EventSource*, std::uint16_t keyCode, bool down) {
    Event* event = make(Kind::key);
    if (event == nullptr) return nullptr;
    recordOf(event).keyCode = keyCode;
    recordOf(event).down = down;
    return event;
}

void setFlags(Event*, std::uint64_t) {}

void setUnicodeString(Event* event, const char16_t* units, std::size_t count) {
    Record& record = recordOf(event);
    record.unitCount = std::min(count, unitCapacity);
    std::copy(units, units + record.unitCount, record.units.begin());
    record.typesText = true;
}

// Every character is typed as itself: nothing to get ready.
void prepareText(const char16_t*, std::size_t) {}

bool post(std::uint32_t, Event* event) {
    if (event == nullptr) return false;
    const Record& record = recordOf(event);
    switch (record.kind) {
    case Kind::mouse: return postMouse(record);
    case Kind::scroll: return postScroll(record);
    case Kind::key: return postKey(record);
    }
    return false;
}

void release(Event* event) {
    if (event != nullptr) recordOf(event).inUse = false;
}

} // namespace kestrum::windows
