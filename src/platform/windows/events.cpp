// Synthetic input through SendInput. An event is a plain record of
// platform/synthetic_events until it is posted; posting turns it into the
// inputs a mouse or keyboard would make and hands them to SendInput in one
// call, whose count of inserted inputs says whether the event reached the
// desktop.
#include "platform/diagnostics.h"
#include "platform/synthetic_events.h"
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
using synthetic::EventKind;
using synthetic::isPress;
using synthetic::isRelease;
using synthetic::SyntheticEvent;

// The inputs of one event; the wheel's notches are the most.
std::array<INPUT, std::max(wheelInputCapacity, 2 * synthetic::unitCapacity)> inputs;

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
bool postMouse(const SyntheticEvent& event) {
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

bool postScroll(const SyntheticEvent& event) {
    return send(wheelInputs(event.vertical, event.horizontal, inputs.data()));
}

// A key event with characters types them all on its way down; the matching
// up event carries the same characters and types nothing more. A key code
// without a key of its own presses nothing. A Windows key event carries no
// modifier flags: the modifiers are the keys that are down, which the key
// action presses itself.
bool postKey(const SyntheticEvent& event) {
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

// Every character is typed as itself: nothing to get ready.
void prepareText(const char16_t*, std::size_t) {}

bool post(std::uint32_t, Event* event) {
    if (event == nullptr) return false;
    const SyntheticEvent& record = synthetic::fieldsOf(event);
    switch (record.kind) {
    case EventKind::mouse: return postMouse(record);
    case EventKind::scroll: return postScroll(record);
    case EventKind::key: return postKey(record);
    }
    return false;
}

} // namespace kestrum::windows
