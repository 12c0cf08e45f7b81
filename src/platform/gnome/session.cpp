// The connection to the session bus and the one remote-desktop session.
//
// Where mutter hands out a socket to its emulated-input server (46 and
// later) and the build has libei, the session's devices are the server's:
// they place the pointer within the monitors themselves, without a screen
// cast, and lose nothing once the seat has them (in a headless session they
// may be its only keyboard and pointer, which clients bind as they come).
// Otherwise the session is started with a screen cast of every monitor:
// mutter places absolute motion through the Notify calls only within a
// stream's coordinates. It also loses the first key and the first motion
// of such a session, and gives no window the keyboard focus until a key has
// come, so a key that no layout gives a meaning (F24) and a motion of
// nothing follow the start. A session the compositor closed, a bus or an
// emulated-input server that went away, is noticed at the next command and
// replaced, so that the agent answers "err accessibility" while the
// compositor is gone and goes on once it is back.
#include "platform/gnome/devices.h"
#include "platform/diagnostics.h"
#include "platform/gnome/gnome.h"
#include "platform/linux/session_bus.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrum::gnome {
namespace {

using platform::explain;

constexpr const char* remoteDesktopName = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* remoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* sessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* screenCastName = "org.gnome.Mutter.ScreenCast";
constexpr const char* screenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* screenCastSessionInterface = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr int callTimeout = 5000; // milliseconds

// The device types a session must offer: a keyboard and a pointer.
constexpr guint32 keyboardAndPointer = 1 | 2;
constexpr std::uint32_t warmUpKey = 194; // KEY_F24

struct Session {
    GDBusConnection* bus = nullptr;
    std::string path;
    std::string screenCast;
    std::vector<Stream> streams;
    bool running = false;
    bool closed = false;
    const Devices* devices = nullptr; // the route the running session takes
    guint closedSubscription = 0;
};

Session& current() {
    static Session session;
    return session;
}

// A method call and its reply; null (and the reason explained) on failure.
GVariant* call(const char* destination, const char* path, const char* interface,
               const char* method, GVariant* parameters, const char* replyType,
               const char* purpose) {
    Session& s = current();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        s.bus, destination, path, interface, method, parameters,
        replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        callTimeout, nullptr, &error);
    if (reply == nullptr && purpose != nullptr) {
        explain(std::string(purpose) + ": " + linuxdesk::messageOf(error));
    } else if (reply == nullptr) {
        g_clear_error(&error);
    }
    return reply;
}

std::string objectPathOf(GVariant* reply) {
    if (reply == nullptr) return {};
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string result = path != nullptr ? path : "";
    g_variant_unref(reply);
    return result;
}

GVariant* property(const char* destination, const char* path, const char* interface,
                   const char* name) {
    GVariant* reply = call(destination, path, propertiesInterface, "Get",
                           g_variant_new("(ss)", interface, name), "(v)", nullptr);
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

bool connectBus() {
    Session& s = current();
    if (s.bus != nullptr && !g_dbus_connection_is_closed(s.bus)) return true;
    linuxdesk::quietGLib();
    if (!linuxdesk::sessionBusNamed()) {
        explain("no session bus: DBUS_SESSION_BUS_ADDRESS is not set");
        return false;
    }
    if (s.bus != nullptr) g_object_unref(s.bus);
    s.bus = linuxdesk::openSessionBus();
    if (s.bus == nullptr) return false;
    // The agent decides what a lost bus means, not GLib.
    g_dbus_connection_set_exit_on_close(s.bus, FALSE);
    return true;
}

void sessionClosed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                   GVariant*, gpointer) {
    current().closed = true;
}

void forgetSession() {
    Session& s = current();
    if (s.devices != nullptr) s.devices->close();
    if (s.closedSubscription != 0 && s.bus != nullptr) {
        g_dbus_connection_signal_unsubscribe(s.bus, s.closedSubscription);
    }
    forgetClipboard();
    s.closedSubscription = 0;
    s.path.clear();
    s.screenCast.clear();
    s.streams.clear();
    s.running = false;
    s.closed = false;
    s.devices = nullptr;
}

bool offersDevices() {
    GVariant* types = property(remoteDesktopName, remoteDesktopPath, remoteDesktopName,
                               "SupportedDeviceTypes");
    if (types == nullptr) return false;
    const guint32 mask = g_variant_is_of_type(types, G_VARIANT_TYPE_UINT32)
                             ? g_variant_get_uint32(types) : 0;
    g_variant_unref(types);
    if ((mask & keyboardAndPointer) != keyboardAndPointer) {
        explain("the remote-desktop interface offers no keyboard and pointer");
        return false;
    }
    return true;
}

// The monitors in use, by connector, with the factor from the layout's
// coordinates to a stream's pixels: a monitor's scale where the layout is in
// logical pixels (mode 1), else 1. The primary monitor alone (the empty
// connector) when the display configuration cannot be read.
std::vector<std::pair<std::string, double>> monitorsInUse() {
    GVariant* state = call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                           "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr, nullptr,
                           "the display configuration cannot be read");
    std::vector<std::pair<std::string, double>> monitors;
    if (state == nullptr || !g_variant_is_of_type(state, G_VARIANT_TYPE("(ua*a*a{sv})"))) {
        if (state != nullptr) g_variant_unref(state);
        return {{"", 1.0}};
    }
    GVariant* properties = g_variant_get_child_value(state, 3);
    guint32 mode = 1;
    g_variant_lookup(properties, "layout-mode", "u", &mode);
    g_variant_unref(properties);
    GVariant* logical = g_variant_get_child_value(state, 2);
    GVariantIter iter;
    g_variant_iter_init(&iter, logical);
    while (GVariant* monitor = g_variant_iter_next_value(&iter)) {
        GVariant* scale = g_variant_get_child_value(monitor, 2);
        GVariant* identities = g_variant_get_child_value(monitor, 5);
        if (g_variant_is_of_type(scale, G_VARIANT_TYPE_DOUBLE) && g_variant_n_children(identities) > 0) {
            GVariant* identity = g_variant_get_child_value(identities, 0);
            GVariant* connector = g_variant_get_child_value(identity, 0);
            if (g_variant_is_of_type(connector, G_VARIANT_TYPE_STRING)) {
                monitors.emplace_back(g_variant_get_string(connector, nullptr),
                                      mode == 1 ? g_variant_get_double(scale) : 1.0);
            }
            g_variant_unref(connector);
            g_variant_unref(identity);
        }
        g_variant_unref(identities);
        g_variant_unref(scale);
        g_variant_unref(monitor);
    }
    g_variant_unref(logical);
    g_variant_unref(state);
    if (monitors.empty()) monitors.emplace_back("", 1.0);
    return monitors;
}

// The screen casts that give absolute motion its coordinates: one stream per
// monitor.
bool recordMonitors(const std::string& sessionId) {
    Session& s = current();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id",
                          g_variant_new_string(sessionId.c_str()));
    s.screenCast = objectPathOf(call(screenCastName, screenCastPath, screenCastName,
                                     "CreateSession", g_variant_new("(a{sv})", &options), "(o)",
                                     "no screen cast session"));
    if (s.screenCast.empty()) return false;
    for (const auto& [connector, factor] : monitorsInUse()) {
        Stream stream;
        stream.path = objectPathOf(call(screenCastName, s.screenCast.c_str(),
                                        screenCastSessionInterface, "RecordMonitor",
                                        g_variant_new("(s@a{sv})", connector.c_str(),
                                        g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                        "(o)", "a monitor cannot be recorded"));
        stream.factor = factor;
        if (!stream.path.empty()) s.streams.push_back(std::move(stream));
    }
    return !s.streams.empty();
}

// Where each stream's monitor lies; a stream without a size is dropped.
void readStreamBoxes() {
    Session& s = current();
    for (Stream& stream : s.streams) {
        GVariant* parameters = property(screenCastName, stream.path.c_str(),
                                        "org.gnome.Mutter.ScreenCast.Stream", "Parameters");
        if (parameters == nullptr) continue;
        gint32 x = 0, y = 0, width = 0, height = 0;
        if (g_variant_lookup(parameters, "position", "(ii)", &x, &y) &&
            g_variant_lookup(parameters, "size", "(ii)", &width, &height)) {
            stream.box = {x, y, width, height};
        }
        g_variant_unref(parameters);
    }
    std::erase_if(s.streams, [](const Stream& stream) {
        return stream.box.width <= 0 || stream.box.height <= 0;
    });
}

#if KESTRUM_HAVE_EI
// True when the session offers a socket to mutter's emulated-input server.
bool offersEmulatedInput() {
    Session& s = current();
    GVariant* reply = call(remoteDesktopName, s.path.c_str(), "org.freedesktop.DBus.Introspectable",
                           "Introspect", nullptr, "(s)", nullptr);
    if (reply == nullptr) return false;
    const gchar* xml = nullptr;
    g_variant_get(reply, "(&s)", &xml);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    g_variant_unref(reply);
    if (node == nullptr) return false;
    GDBusInterfaceInfo* session = g_dbus_node_info_lookup_interface(node, sessionInterface);
    const bool offered = session != nullptr &&
                         g_dbus_interface_info_lookup_method(session, "ConnectToEIS") != nullptr;
    g_dbus_node_info_unref(node);
    return offered;
}

// The socket of mutter's emulated-input server for this session, with its
// keyboard and pointer; -1 when it cannot be had.
int emulatedInputSocket() {
    Session& s = current();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "device-types", g_variant_new_uint32(keyboardAndPointer));
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        s.bus, remoteDesktopName, s.path.c_str(), sessionInterface, "ConnectToEIS",
        g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        callTimeout, nullptr, &fds, nullptr, &error);
    if (reply == nullptr) {
        explain("no emulated-input server: " + linuxdesk::messageOf(error));
        return -1;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, nullptr) : -1;
    if (fds != nullptr) g_object_unref(fds);
    return fd;
}

bool connectDevices() {
    Session& s = current();
    const int fd = emulatedInputSocket();
    s.devices = fd >= 0 ? connectEmulatedInput(fd) : nullptr;
    return s.devices != nullptr;
}
#else
// A build without libei knows no emulated-input server.
bool offersEmulatedInput() { return false; }
bool connectDevices() { return false; }
#endif

// The Notify calls' session: a screen cast of every monitor, recorded
// before the start, and a key and a motion that mutter may lose after it.
bool startWithScreenCasts() {
    Session& s = current();
    GVariant* id = property(remoteDesktopName, s.path.c_str(), sessionInterface, "SessionId");
    const std::string sessionId = id != nullptr ? g_variant_get_string(id, nullptr) : "";
    if (id != nullptr) g_variant_unref(id);
    if (sessionId.empty() || !recordMonitors(sessionId)) return false;
    GVariant* started = call(remoteDesktopName, s.path.c_str(), sessionInterface, "Start",
                             nullptr, nullptr, "the remote-desktop session did not start");
    if (started == nullptr) return false;
    g_variant_unref(started);
    readStreamBoxes();
    if (s.streams.empty()) {
        explain("no screen cast stream has a size");
        return false;
    }
    s.devices = &notifyDevices();
    const Devices& d = *s.devices;
    d.key(warmUpKey, true);
    d.key(warmUpKey, false);
    callSession("NotifyPointerMotionRelative", g_variant_new("(dd)", 0.0, 0.0));
    return true;
}

// The emulated-input server's session: started, then connected.
bool startWithEmulatedInput() {
    Session& s = current();
    GVariant* started = call(remoteDesktopName, s.path.c_str(), sessionInterface, "Start",
                             nullptr, nullptr, "the remote-desktop session did not start");
    if (started == nullptr) return false;
    g_variant_unref(started);
    if (!connectDevices()) return false;
    // A client types nothing until the seat has the devices (a headless
    // session may have no others) and the client has bound its own.
    awaitSeatDevices();
    return true;
}

// With `emulated`, through the emulated-input server where the session
// offers it; `tried` says whether it was offered.
bool createAndStart(bool emulated, bool& tried) {
    Session& s = current();
    if (!offersDevices()) return false;
    s.path = objectPathOf(call(remoteDesktopName, remoteDesktopPath, remoteDesktopName,
                               "CreateSession", nullptr, "(o)",
                               "no remote-desktop session on the session bus"));
    if (s.path.empty()) return false;
    s.closedSubscription = g_dbus_connection_signal_subscribe(
        s.bus, nullptr, sessionInterface, "Closed", s.path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, sessionClosed, nullptr, nullptr);
    tried = emulated && offersEmulatedInput();
    if (!(tried ? startWithEmulatedInput() : startWithScreenCasts())) return false;
    s.running = true;
    readLayout();
    return true;
}

} // namespace

bool offersRemoteDesktop() {
    if (!connectBus()) return false;
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", remoteDesktopName), "(b)", nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

bool sessionRunning() {
    Session& s = current();
    if (s.bus == nullptr || !s.running) return false;
    dispatchPending();
    return !s.closed && !g_dbus_connection_is_closed(s.bus) && s.devices->connected();
}

// An emulated-input server that is offered but cannot be used leaves the
// Notify calls.
bool startSession() {
    if (sessionRunning()) return devices().usable();
    endSession();
    if (!connectBus()) return false;
    bool tried = false;
    if (createAndStart(true, tried)) return true;
    endSession();
    if (!tried) return false;
    explain("the emulated-input server cannot be used: the session's Notify calls take its place");
    if (createAndStart(false, tried)) return true;
    endSession();
    return false;
}

const Devices& devices() {
    const Session& s = current();
    return s.devices != nullptr ? *s.devices : notifyDevices();
}

bool screenCastStarts() {
    if (sessionRunning() && !current().streams.empty()) return true;
    if (!connectBus()) return false;
    const std::string path = objectPathOf(
        call(screenCastName, screenCastPath, screenCastName, "CreateSession",
             g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
             "(o)", "no screen cast session"));
    if (path.empty()) return false;
    GVariant* stream = call(screenCastName, path.c_str(), screenCastSessionInterface,
                            "RecordMonitor", g_variant_new("(s@a{sv})", "",
                            g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                            "(o)", "the monitor cannot be recorded");
    GVariant* started = nullptr;
    if (stream != nullptr) {
        g_variant_unref(stream);
        started = call(screenCastName, path.c_str(), screenCastSessionInterface, "Start", nullptr,
                       nullptr, "the screen cast did not start");
    }
    if (started != nullptr) g_variant_unref(started);
    GVariant* stopped = call(screenCastName, path.c_str(), screenCastSessionInterface, "Stop",
                             nullptr, nullptr, nullptr);
    if (stopped != nullptr) g_variant_unref(stopped);
    return started != nullptr;
}

GDBusConnection* bus() { return current().bus; }
const std::string& sessionPath() { return current().path; }
const std::vector<Stream>& streams() { return current().streams; }

std::optional<bool> sessionFlag(const char* name) {
    Session& s = current();
    if (s.bus == nullptr || s.path.empty()) return std::nullopt;
    GVariant* value = property(remoteDesktopName, s.path.c_str(), sessionInterface, name);
    if (value == nullptr) return std::nullopt;
    std::optional<bool> flag;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) flag = g_variant_get_boolean(value);
    g_variant_unref(value);
    return flag;
}

bool callSession(const char* method, GVariant* arguments) {
    Session& s = current();
    if (s.bus == nullptr || s.path.empty()) {
        if (arguments != nullptr) g_variant_unref(g_variant_ref_sink(arguments));
        return false;
    }
    GVariant* reply = call(remoteDesktopName, s.path.c_str(), sessionInterface, method, arguments,
                           nullptr, method);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

void dispatchPending(double timeout) {
    if (timeout <= 0) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return;
    }
    // One blocking iteration, which the timer ends if nothing else does.
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::ceil(timeout * 1000)));
    g_source_set_callback(timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr,
                          nullptr);
    g_source_attach(timer, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void endSession() {
    Session& s = current();
    if (s.bus != nullptr && !s.path.empty() && !s.closed && !g_dbus_connection_is_closed(s.bus)) {
        GVariant* stopped = call(remoteDesktopName, s.path.c_str(), sessionInterface, "Stop",
                                 nullptr, nullptr, nullptr);
        if (stopped != nullptr) g_variant_unref(stopped);
    }
    forgetSession();
}

} // namespace kestrum::gnome
