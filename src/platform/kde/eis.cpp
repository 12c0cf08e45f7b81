// The devices as KWin 6's emulated-input server: keys, buttons, absolute
// motion and the wheel through the shared libei client, on a socket that
// KWin's EIS interface on the session bus hands to any program of the
// session, without a prompt. The socket is asked for at the first use, and
// anew once KWin went away; KWin is told when the agent lets go of it, so
// that it drops the devices it made for the agent.
#include "platform/diagnostics.h"
#include "platform/kde/devices.h"
#include "platform/kde/kde.h"
#include "platform/linux/ei_devices.h"
#include "platform/linux/session_bus.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <cmath>
#include <string>

namespace kestrum::kde {
namespace {

namespace ei = linuxdesk::ei;
using platform::explain;

constexpr const char* kwinName = "org.kde.KWin";
constexpr const char* eisPath = "/org/kde/KWin/EIS/RemoteDesktop";
constexpr const char* eisInterface = "org.kde.KWin.EIS.RemoteDesktop";
// The capabilities asked for, as KWin numbers them: keyboard and pointer
// (absolute motion, buttons and the wheel come with the pointer).
constexpr gint32 keyboardAndPointer = 1 | 2;
constexpr int callTimeout = 5000; // milliseconds, as the other desktops' calls
// How long KWin may take to offer the devices on a new socket.
constexpr double offerSeconds = 5.0;
// A line of the wheel as the device layer counts it.
constexpr double lineValue = 15.0;

struct Server {
    GDBusConnection* bus = nullptr;
    gint32 cookie = -1; // KWin's name for the socket it handed out; -1 for none
};

Server& server() {
    static Server s;
    return s;
}

// The session bus, connected anew when it closed.
GDBusConnection* bus() {
    Server& s = server();
    if (s.bus != nullptr && !g_dbus_connection_is_closed(s.bus)) return s.bus;
    linuxdesk::quietGLib();
    if (s.bus != nullptr) g_object_unref(s.bus);
    s.bus = nullptr;
    s.cookie = -1; // a cookie of the bus that closed means nothing now
    if (!linuxdesk::sessionBusNamed()) return nullptr;
    s.bus = linuxdesk::openSessionBus();
    if (s.bus == nullptr) return nullptr;
    // The agent decides what a lost bus means, not GLib.
    g_dbus_connection_set_exit_on_close(s.bus, FALSE);
    return s.bus;
}

// Closes the connection to the server and lets KWin drop its side of it.
void release() {
    Server& s = server();
    ei::disconnect();
    if (s.cookie < 0 || s.bus == nullptr || g_dbus_connection_is_closed(s.bus)) return;
    g_dbus_connection_call(s.bus, kwinName, eisPath, eisInterface, "disconnect",
                           g_variant_new("(i)", s.cookie), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           callTimeout, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(s.bus, nullptr, nullptr);
    s.cookie = -1;
}

bool connectServer() {
    release();
    GDBusConnection* connection = bus();
    if (connection == nullptr) return false;
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection, kwinName, eisPath, eisInterface, "connectToEIS",
        g_variant_new("(i)", keyboardAndPointer), G_VARIANT_TYPE("(hi)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeout, nullptr, &fds, nullptr, &error);
    if (reply == nullptr) {
        explain("KWin hands out no emulated-input server: " + linuxdesk::messageOf(error));
        return false;
    }
    gint32 index = -1;
    g_variant_get(reply, "(hi)", &index, &server().cookie);
    g_variant_unref(reply);
    // A duplicate of the list's descriptor, which the client then owns.
    const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, nullptr) : -1;
    if (fds != nullptr) g_object_unref(fds);
    if (fd < 0) {
        explain("KWin handed out no socket for its emulated-input server");
        return false;
    }
    return ei::connect(fd, offerSeconds);
}

// A server that went away is asked for anew.
bool usable() {
    if (!ei::connected() && !connectServer()) return false;
    return ei::usable();
}

bool key(std::uint32_t evdev, bool down) { return ei::key(evdev, down); }
bool button(std::uint32_t evdev, bool down) { return ei::button(evdev, down); }
bool motion(std::int32_t x, std::int32_t y) {
    return ei::motion({static_cast<double>(x), static_cast<double>(y)});
}
bool wheel(bool horizontal, double value) {
    return ei::wheel(horizontal, static_cast<std::int32_t>(std::lround(value / lineValue)));
}
bool settle() { return ei::settle(); }

// The server keyboard's own keymap; the seat's where it gives none. The
// two counts are kept apart so that a change of either is seen.
const std::string& serverKeymap() { return ei::keymap().empty() ? seatKeymap() : ei::keymap(); }
std::uint64_t serverKeymapSerial() {
    return ei::keymap().empty() ? keymapSerial() * 2 : ei::keymapSerial() * 2 + 1;
}

// The bus's KWin may not be the one WAYLAND_DISPLAY names (a KWin nested
// in a session, on a socket of its own): its devices would then drive the
// other. Where either process cannot be told, they are taken to be one.
bool isDisplaysKwin(GDBusConnection* connection) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", kwinName), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, callTimeout, nullptr, nullptr);
    if (reply == nullptr) return true;
    guint32 onBus = 0;
    g_variant_get(reply, "(u)", &onBus);
    g_variant_unref(reply);
    const pid_t onDisplay = compositorProcess();
    if (onBus == 0 || onDisplay <= 0 || static_cast<pid_t>(onBus) == onDisplay) return true;
    explain("the KWin on the session bus is not the compositor WAYLAND_DISPLAY names: its "
            "emulated-input server is not used");
    return false;
}

} // namespace

bool offersEmulatedInput() {
    GDBusConnection* connection = bus();
    if (connection == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, kwinName, eisPath, "org.freedesktop.DBus.Introspectable", "Introspect",
        nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeout, nullptr,
        nullptr);
    if (reply == nullptr) return false;
    const gchar* xml = nullptr;
    g_variant_get(reply, "(&s)", &xml);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    g_variant_unref(reply);
    if (node == nullptr) return false;
    GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, eisInterface);
    const bool offered =
        info != nullptr && g_dbus_interface_info_lookup_method(info, "connectToEIS") != nullptr;
    g_dbus_node_info_unref(node);
    return offered && isDisplaysKwin(connection);
}

const Devices& emulatedInputDevices() {
    static const Devices table{.usable = usable,
                               .key = key,
                               .button = button,
                               .motion = motion,
                               .wheel = wheel,
                               .settle = settle,
                               .keymap = serverKeymap,
                               .keymapSerial = serverKeymapSerial};
    return table;
}

} // namespace kestrum::kde
