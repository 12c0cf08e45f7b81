#include "input/mouse.h"

#include "input/post.h"

namespace kestrum {
namespace {

using platform::MouseButton;
using platform::MouseEventType;
using platform::Point;

constexpr std::uint32_t betweenClicks = 60000;
constexpr std::uint32_t afterDragMove = 40000;
constexpr std::uint32_t afterDragPress = 60000;
constexpr std::uint32_t afterDragStep = 15000;
constexpr std::uint32_t beforeDragRelease = 60000;
constexpr std::uint32_t betweenWheelEvents = 12000;
constexpr int dragSteps = 12;

struct ButtonEvents {
    MouseEventType down;
    MouseEventType up;
    MouseButton button;
};

// Exact, case-sensitive names; anything unknown is the left button.
ButtonEvents buttonEvents(std::string_view button) {
    if (button == "right")
        return {MouseEventType::rightMouseDown, MouseEventType::rightMouseUp, MouseButton::right};
    if (button == "middle")
        return {MouseEventType::otherMouseDown, MouseEventType::otherMouseUp, MouseButton::center};
    return {MouseEventType::leftMouseDown, MouseEventType::leftMouseUp, MouseButton::left};
}

} // namespace

bool mouse(const Agent& agent, MouseEventType type, Point point, MouseButton button,
           std::int64_t clicks) {
    const platform::EventServices& events = agent.platform->events;
    platform::Event* event = events.createMouseEvent(agent.source, type, point, button);
    // Click state tells the window server which click of a series this is.
    if (event != nullptr && clicks > 0)
        events.setIntegerField(event, platform::clickStateField, clicks);
    return postOnce(agent, event);
}

bool movePointer(const Agent& agent, Point point) {
    return mouse(agent, MouseEventType::mouseMoved, point, MouseButton::left);
}

bool click(const Agent& agent, Point point, std::string_view button, std::int64_t count) {
    const ButtonEvents kind = buttonEvents(button);
    bool posted = true;
    for (std::int64_t i = 1; i <= count; ++i) {
        // A stop between the press and its release waits for the release.
        holdStops(agent);
        posted &= mouse(agent, kind.down, point, kind.button, i);
        posted &= mouse(agent, kind.up, point, kind.button, i);
        releaseStops(agent);
        if (i < count) pause(agent, betweenClicks);
    }
    return posted;
}

// The button is held from the press to the release. A stop in between cuts
// the path short: the release comes at once, where the pointer last was.
bool drag(const Agent& agent, Point from, Point to) {
    bool posted = movePointer(agent, from);
    pause(agent, afterDragMove);
    holdStops(agent);
    posted &= mouse(agent, MouseEventType::leftMouseDown, from, MouseButton::left, 1);
    Point last = from;
    bool stopped = stopRequested(agent) || pauseUntilStop(agent, afterDragPress);
    // Product first, then the start added: the build forbids fusing the two,
    // so every platform lands on the same last bits.
    const double deltaX = to.x - from.x;
    const double deltaY = to.y - from.y;
    for (int i = 1; i <= dragSteps && !stopped; ++i) {
        const double t = static_cast<double>(i) / 12.0;
        last = {deltaX * t + from.x, deltaY * t + from.y};
        posted &= mouse(agent, MouseEventType::leftMouseDragged, last, MouseButton::left);
        stopped = stopRequested(agent) || pauseUntilStop(agent, afterDragStep);
    }
    if (!stopped) {
        pause(agent, beforeDragRelease);
        last = to;
    }
    posted &= mouse(agent, MouseEventType::leftMouseUp, last, MouseButton::left, 1);
    releaseStops(agent);
    return posted;
}

bool scroll(const Agent& agent, std::int32_t dx, std::int32_t dy, std::int64_t count) {
    const platform::EventServices& events = agent.platform->events;
    bool posted = true;
    for (std::int64_t i = 1; i <= count; ++i) {
        // Wheel 1 is the vertical axis, wheel 2 the horizontal one.
        posted &= postOnce(agent, events.createScrollWheelEvent(
                                      agent.source, platform::scrollUnitLine, 2, dy, dx, 0));
        if (i < count) pause(agent, betweenWheelEvents);
    }
    return posted;
}

} // namespace kestrum
