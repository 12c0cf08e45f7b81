#include "platform/simulated/internal.h"

namespace kestrum::simulated::detail {

using platform::Event;
using platform::EventSource;

// The simulated source is a marker: whether the core passed it along.
EventSource* theSource() {
    static int marker = 0;
    return reinterpret_cast<EventSource*>(&marker);
}

PostedEvent* asPosted(Event* event) { return reinterpret_cast<PostedEvent*>(event); }

Event* createIfAllowed(const PostedEvent& fields) {
    World& w = world();
    const int index = w.creations++;
    if (w.failEveryCreation || w.failingCreations.count(index) > 0) return nullptr;
    ++w.liveEvents;
    return reinterpret_cast<Event*>(new PostedEvent(fields));
}

EventSource* createSource(std::int32_t stateId) {
    record("createSource", joinArgs(stateId));
    return world().sourceAvailable ? theSource() : nullptr;
}

Event* createMouseEvent(EventSource* source, platform::MouseEventType type, platform::Point position,
                        platform::MouseButton button) {
    record("createMouseEvent", joinArgs(static_cast<int>(type), position.x, position.y,
                                        static_cast<int>(button)));
    PostedEvent fields;
    fields.kind = EventKind::mouse;
    fields.fromSource = source == theSource();
    fields.type = type;
    fields.position = position;
    fields.button = button;
    return createIfAllowed(fields);
}

void setIntegerField(Event* event, std::uint32_t field, std::int64_t value) {
    record("setIntegerField", joinArgs(field, value));
    if (field == platform::clickStateField) asPosted(event)->clickState = value;
}

Event* createScrollWheelEvent(EventSource* source, std::uint32_t unit, std::uint32_t wheelCount,
                              std::int32_t wheel1, std::int32_t wheel2, std::int32_t wheel3) {
    record("createScrollWheelEvent", joinArgs(unit, wheelCount, wheel1, wheel2, wheel3));
    PostedEvent fields;
    fields.kind = EventKind::scroll;
    fields.fromSource = source == theSource();
    fields.unit = unit;
    fields.wheelCount = wheelCount;
    fields.wheel1 = wheel1;
    fields.wheel2 = wheel2;
    fields.wheel3 = wheel3;
    return createIfAllowed(fields);
}

Event* createKeyboardEvent(EventSource* source, std::uint16_t keyCode, bool down) {
    record("createKeyboardEvent", joinArgs(keyCode, down ? "down" : "up"));
    PostedEvent fields;
    fields.kind = EventKind::keyboard;
    fields.fromSource = source == theSource();
    fields.keyCode = keyCode;
    fields.down = down;
    return createIfAllowed(fields);
}

void setFlags(Event* event, std::uint64_t flags) {
    record("setFlags", joinArgs(flags));
    asPosted(event)->flags = flags;
}

void setUnicodeString(Event* event, const char16_t* units, std::size_t count) {
    record("setUnicodeString", joinArgs(count));
    asPosted(event)->unicode.assign(units, count);
}

bool post(std::uint32_t tap, Event* event) {
    record("post", joinArgs(tap));
    World& w = world();
    if (w.failingPosts.count(w.postsAsked++) > 0) return false;
    PostedEvent copy = *asPosted(event);
    copy.tap = tap;
    copy.at = w.now;
    if (w.endedBy == 0) w.posted.push_back(copy);
    return true;
}

void release(Event* event) {
    record("release");
    --world().liveEvents;
    delete asPosted(event);
}

void prepareText(const char16_t* units, std::size_t count) {
    record("prepareText", joinArgs(count));
    world().preparedTexts.emplace_back(units, count);
}

void sleepMicroseconds(std::uint32_t micros) {
    record("sleep", joinArgs(micros));
    advance(world().pendingStop != 0 ? 0 : micros);
}


} // namespace kestrum::simulated::detail
