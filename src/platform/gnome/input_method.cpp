// An input method of the agent's own, for the characters the layout lacks
// when IBus runs: an IBus engine that the agent registers and makes the
// global engine while it types. IBus hands the focused text field to the
// engine (focus_in), and whatever the engine commits arrives there whole,
// without the clipboard. The user's engine comes back once the agent has
// been idle a moment, at a stop and at the end of its input.
//
// Every call that makes IBus call back into the agent (creating the engine,
// focusing it) is asynchronous: the engine answers from the same main loop
// that would be waiting for the reply.
//
// Only a text field that IBus names is trusted: IBus hands its stand-in for
// no application ("fake") to the engine as well, and a commit there reaches
// nobody. IBus names the field (FocusInId) only once it has learnt that the
// engine wants the name, which it asks the first instance of an engine name
// without waiting for the answer: that instance may be told of its field
// without a name. So the agent's engine comes under two names, and when its
// first instance is not told the name, the other name's engine is switched
// to and back, which makes a new instance that IBus names its field to.
//
// Where gnome-shell serves the field and the engine is the global one, every
// key the agent presses passes through the engine on its way to the
// application, which gets the modifiers held when gnome-shell passes the
// key on, not those held when it came: the agent waits until its engine has
// had each key before it presses the next, so that a Shift is still down
// when its character arrives.
#include "platform/diagnostics.h"
#include "platform/gnome/gnome.h"
#include "platform/posix/posix.h"

#include <ibus.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

namespace kestrum::gnome {
namespace {

using platform::explain;

constexpr const char* engineName = "kestrum";
// The same engine under another name, to switch to and back.
constexpr const char* otherEngineName = "kestrum-again";
// How long IBus may take to hand the engine a text field.
constexpr double focusWait = 1.0;
// How long a key event may take through the compositor and IBus to the
// engine, on a busy machine.
constexpr double keyWait = 2.0;

// A key that no layout gives a meaning (F24), pressed before a commit that
// follows keys where gnome-shell serves the field: it hands its input method
// the keys in the order they came, but passes on those it was given back
// only with its next frame, and a commit at once. The engine has this key
// once the keys before it are on their way to the application, and keeps it
// from the application.
constexpr std::uint16_t orderKey = 194;

// A key event IBus handed the engine: its evdev code and direction.
struct HandedKey {
    guint keycode = 0;
    bool release = false;
};

struct InputMethod {
    IBusBus* bus = nullptr;
    bool registered = false;
    IBusEngine* engine = nullptr; // the instance IBus made, while it lives
    bool named = false;           // it was given a text field by name
    bool unnamed = false;         // it was given a field it was not told the name of
    bool focused = false;         // the named field is an application's
    bool switched = false;        // ours is the global engine, the user's is kept
    std::string previous;         // the user's engine, empty when there was none
    unsigned switching = 0;       // switches under way
    // The key events handed to the engine and not yet awaited, oldest first;
    // past the last slot the oldest are forgotten.
    HandedKey handed[64];
    std::size_t handedCount = 0;
    bool keysSinceCommit = false; // keys have passed the engine since its last commit
    bool inCompositor = false;    // the field is served by gnome-shell, not by the application
};

InputMethod& method() {
    static InputMethod current;
    return current;
}

// --- the engine type ---

struct KestrumEngine {
    IBusEngine parent;
};

struct KestrumEngineClass {
    IBusEngineClass parent;
};

G_DEFINE_TYPE(KestrumEngine, kestrum_engine, IBUS_TYPE_ENGINE)

void focusIn(IBusEngine* engine, const gchar*, const gchar* client) {
    InputMethod& m = method();
    m.engine = engine;
    m.named = true;
    m.focused = client == nullptr || std::string_view(client) != "fake";
    m.inCompositor = client != nullptr && std::string_view(client) == "gnome-shell";
}

void focusInUnnamed(IBusEngine* engine) {
    InputMethod& m = method();
    m.engine = engine;
    m.unnamed = true;
}

void focusOut(IBusEngine* engine, const gchar*) {
    InputMethod& m = method();
    if (m.engine == engine) m.focused = m.named = false;
}

void focusOutUnnamed(IBusEngine* engine) {
    InputMethod& m = method();
    if (m.engine == engine) m.unnamed = false;
}

// Every key passes: the engine only notes that it came, so that the agent
// knows the compositor has it back before the next key changes the
// modifiers.
gboolean processKey(IBusEngine* engine, guint, guint keycode, guint state) {
    InputMethod& m = method();
    if (m.engine != engine) return FALSE;
    if (m.handedCount == std::size(m.handed)) {
        std::move(std::begin(m.handed) + 1, std::end(m.handed), std::begin(m.handed));
        --m.handedCount;
    }
    m.handed[m.handedCount++] = {keycode, (state & IBUS_RELEASE_MASK) != 0};
    return keycode == orderKey;
}

void destroyEngine(IBusObject* object) {
    InputMethod& m = method();
    if (m.engine == IBUS_ENGINE(object)) {
        m.engine = nullptr;
        m.focused = m.named = m.unnamed = false;
    }
    IBUS_OBJECT_CLASS(kestrum_engine_parent_class)->destroy(object);
}

void kestrum_engine_class_init(KestrumEngineClass* type) {
    IBUS_ENGINE_CLASS(type)->focus_in_id = focusIn;
    IBUS_ENGINE_CLASS(type)->focus_in = focusInUnnamed;
    IBUS_ENGINE_CLASS(type)->focus_out_id = focusOut;
    IBUS_ENGINE_CLASS(type)->focus_out = focusOutUnnamed;
    IBUS_ENGINE_CLASS(type)->process_key_event = processKey;
    IBUS_OBJECT_CLASS(type)->destroy = destroyEngine;
}

void kestrum_engine_init(KestrumEngine*) {}

// --- the factory, which makes engines that are told their text field's client ---

struct KestrumFactory {
    IBusFactory parent;
};

struct KestrumFactoryClass {
    IBusFactoryClass parent;
};

G_DEFINE_TYPE(KestrumFactory, kestrum_factory, IBUS_TYPE_FACTORY)

IBusEngine* createEngine(IBusFactory* factory, const gchar* name) {
    static unsigned made = 0;
    const std::string path = "/org/freedesktop/IBus/Engine/kestrum/" + std::to_string(++made);
    return IBUS_ENGINE(g_object_new(kestrum_engine_get_type(), "engine-name", name, "object-path",
                                    path.c_str(), "connection",
                                    ibus_service_get_connection(IBUS_SERVICE(factory)),
                                    "has-focus-id", TRUE, nullptr));
}

void kestrum_factory_class_init(KestrumFactoryClass* type) {
    IBUS_FACTORY_CLASS(type)->create_engine = createEngine;
}

void kestrum_factory_init(KestrumFactory*) {}

// --- registration and switching ---

bool connected() {
    InputMethod& m = method();
    if (m.bus == nullptr) {
        ibus_init();
        m.bus = ibus_bus_new();
    }
    return m.bus != nullptr && ibus_bus_is_connected(m.bus);
}

bool registerEngine() {
    InputMethod& m = method();
    if (m.registered) return true;
    GDBusConnection* connection = ibus_bus_get_connection(m.bus);
    if (connection == nullptr) return false;
    g_object_new(kestrum_factory_get_type(), "object-path", IBUS_PATH_FACTORY, "connection",
                 connection, nullptr);
    IBusComponent* component = ibus_component_new(
        "org.kestrum.Typist", "kestrum's own text input", "1", "", "kestrum", "", "", "");
    for (const char* name : {engineName, otherEngineName}) {
        ibus_component_add_engine(component,
                                  ibus_engine_desc_new(name, "kestrum", "kestrum's own text input",
                                                       "other", "", "kestrum", "", "default"));
    }
    m.registered = ibus_bus_register_component(m.bus, component);
    g_object_unref(component);
    if (!m.registered) explain("IBus refused the agent's engine");
    return m.registered;
}

void switched(GObject* bus, GAsyncResult* result, gpointer) {
    InputMethod& m = method();
    GError* error = nullptr;
    if (!ibus_bus_set_global_engine_async_finish(IBUS_BUS(bus), result, &error)) {
        explain(std::string("IBus did not switch to the agent's engine: ") +
                (error != nullptr ? error->message : ""));
        g_clear_error(&error);
    }
    --m.switching;
}

void switchTo(const char* name) {
    InputMethod& m = method();
    ++m.switching;
    ibus_bus_set_global_engine_async(m.bus, name, -1, nullptr, switched, nullptr);
}

void switchToOurs() {
    InputMethod& m = method();
    if (m.switched) return;
    m.handedCount = 0;
    IBusEngineDesc* current = ibus_bus_get_global_engine(m.bus);
    m.previous = current != nullptr ? ibus_engine_desc_get_name(current) : "";
    if (current != nullptr) g_object_unref(current);
    switchTo(engineName);
    m.switched = true;
    posix::holdStanding(); // the user's engine must come back
}

// Serves the bus until the switches are done and the engine has a field,
// named or not, or the time is up; true when it has one.
bool awaitFocus() {
    InputMethod& m = method();
    const double deadline = posix::monotonicNow() + focusWait;
    const auto given = [&m] { return m.engine != nullptr && (m.named || m.unnamed); };
    while (!given() || m.switching > 0) {
        const double left = deadline - posix::monotonicNow();
        if (left <= 0) return given();
        dispatchPending(left);
    }
    return true;
}

// A field the engine was not told the name of: a new instance, whose field
// IBus names.
bool awaitNamedFocus() {
    InputMethod& m = method();
    if (!awaitFocus()) return false;
    if (m.named) return true;
    m.unnamed = false;
    switchTo(otherEngineName);
    switchTo(engineName);
    return awaitFocus() && m.named;
}

// Forgets the key events handed up to the first that matches; true when one
// did.
bool takeHanded(guint keycode, bool release) {
    InputMethod& m = method();
    for (std::size_t i = 0; i < m.handedCount; ++i) {
        if (m.handed[i].keycode != keycode || m.handed[i].release != release) continue;
        std::move(m.handed + i + 1, m.handed + m.handedCount, m.handed);
        m.handedCount -= i + 1;
        return true;
    }
    return false;
}

// The keys pass through the agent's engine to the focused application: as
// gnome-shell passes them on, or as an application that asks IBus itself
// does, which holds a key back until the engine has answered for it and
// would otherwise take a commit before it.
bool keysPassEngine() {
    const InputMethod& m = method();
    return m.switched && m.switching == 0 && m.engine != nullptr && m.focused;
}

} // namespace

bool inputMethodRuns() { return connected(); }

bool keyPassedInputMethod(std::uint16_t evdev, bool down) {
    const double deadline = posix::monotonicNow() + keyWait;
    while (keysPassEngine() && !takeHanded(evdev, !down)) {
        const double left = deadline - posix::monotonicNow();
        if (left <= 0) {
            explain("a key did not come through the input method to the application");
            return false;
        }
        dispatchPending(left);
    }
    if (keysPassEngine() && evdev != orderKey) method().keysSinceCommit = true;
    return true;
}

bool engageInputMethod() {
    InputMethod& m = method();
    if (!connected() || !registerEngine()) return false;
    switchToOurs();
    if (!awaitNamedFocus() || !m.focused) {
        explain("IBus gave the agent's engine no application's text field");
        return false;
    }
    return true;
}

bool commitText(std::string_view utf8) {
    InputMethod& m = method();
    if (!engageInputMethod()) return false;
    if (m.keysSinceCommit && m.inCompositor) {
        const bool pressed = pressKey(orderKey, true);
        if (!pressKey(orderKey, false) || !pressed) return false;
    }
    m.keysSinceCommit = false;
    const std::string text(utf8);
    ibus_engine_commit_text(m.engine, ibus_text_new_from_string(text.c_str()));
    // The commit leaves before the next key does.
    g_dbus_connection_flush_sync(ibus_bus_get_connection(m.bus), nullptr, nullptr);
    return true;
}

void restoreInputMethod() {
    InputMethod& m = method();
    if (!m.switched) return;
    m.switched = false;
    if (m.bus != nullptr && ibus_bus_is_connected(m.bus) && !m.previous.empty()) {
        ibus_bus_set_global_engine_async(m.bus, m.previous.c_str(), -1, nullptr, nullptr, nullptr);
        g_dbus_connection_flush_sync(ibus_bus_get_connection(m.bus), nullptr, nullptr);
    }
    m.focused = m.named = m.unnamed = m.keysSinceCommit = false;
}

} // namespace kestrum::gnome
