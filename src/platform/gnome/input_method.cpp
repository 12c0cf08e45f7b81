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
#include "platform/diagnostics.h"
#include "platform/gnome/gnome.h"
#include "platform/posix/posix.h"

#include <ibus.h>

#include <string>

namespace kestrum::gnome {
namespace {

using platform::explain;

constexpr const char* engineName = "kestrum";
// How long IBus may take to hand the engine a text field.
constexpr double focusWait = 1.0;

struct InputMethod {
    IBusBus* bus = nullptr;
    bool registered = false;
    IBusEngine* engine = nullptr; // the instance IBus made, while it lives
    bool focused = false;
    bool switched = false;        // ours is the global engine, the user's is kept
    std::string previous;         // the user's engine, empty when there was none
    bool switching = false;       // a switch to ours is under way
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

void focusIn(IBusEngine* engine) {
    InputMethod& m = method();
    m.engine = engine;
    m.focused = true;
}

void focusOut(IBusEngine* engine) {
    InputMethod& m = method();
    if (m.engine == engine) m.focused = false;
}

void destroyEngine(IBusObject* object) {
    InputMethod& m = method();
    if (m.engine == IBUS_ENGINE(object)) {
        m.engine = nullptr;
        m.focused = false;
    }
    IBUS_OBJECT_CLASS(kestrum_engine_parent_class)->destroy(object);
}

void kestrum_engine_class_init(KestrumEngineClass* type) {
    IBUS_ENGINE_CLASS(type)->focus_in = focusIn;
    IBUS_ENGINE_CLASS(type)->focus_out = focusOut;
    IBUS_OBJECT_CLASS(type)->destroy = destroyEngine;
}

void kestrum_engine_init(KestrumEngine*) {}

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
    IBusFactory* factory = ibus_factory_new(connection);
    ibus_factory_add_engine(factory, engineName, kestrum_engine_get_type());
    IBusComponent* component = ibus_component_new(
        "org.kestrum.Typist", "kestrum's own text input", "1", "", "kestrum", "", "", "");
    ibus_component_add_engine(component,
                              ibus_engine_desc_new(engineName, "kestrum", "kestrum's own text input",
                                                   "other", "", "kestrum", "", "default"));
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
    m.switching = false;
}

void switchToOurs() {
    InputMethod& m = method();
    if (m.switched) return;
    IBusEngineDesc* current = ibus_bus_get_global_engine(m.bus);
    m.previous = current != nullptr ? ibus_engine_desc_get_name(current) : "";
    if (current != nullptr) g_object_unref(current);
    m.switching = true;
    ibus_bus_set_global_engine_async(m.bus, engineName, -1, nullptr, switched, nullptr);
    m.switched = true;
    posix::holdStanding(); // the user's engine must come back
}

// Serves the bus until the engine has a text field, or the time is up.
bool awaitFocus() {
    InputMethod& m = method();
    const double deadline = posix::monotonicNow() + focusWait;
    while (!(m.focused && m.engine != nullptr) || m.switching) {
        const double left = deadline - posix::monotonicNow();
        if (left <= 0) return m.focused && m.engine != nullptr;
        dispatchPending(left);
    }
    return true;
}

} // namespace

bool inputMethodRuns() { return connected(); }

bool commitText(std::string_view utf8) {
    InputMethod& m = method();
    if (!connected() || !registerEngine()) return false;
    switchToOurs();
    if (!awaitFocus()) {
        explain("IBus gave the agent's engine no text field");
        return false;
    }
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
    m.focused = false;
}

} // namespace kestrum::gnome
