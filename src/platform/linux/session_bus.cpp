#include "platform/linux/session_bus.h"
#include "platform/diagnostics.h"
#include "platform/linux/sockets.h"
#include "platform/posix/posix.h"

#include <glib.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kestrum::linuxdesk {
namespace {

using platform::explain;

bool debugging() {
    const char* debug = std::getenv("KESTRUM_DEBUG");
    return debug != nullptr && std::strcmp(debug, "1") == 0;
}

// Called from within GLib, through which nothing may be thrown: a message
// there is no memory for is not said.
GLogWriterOutput writeLog(GLogLevelFlags, const GLogField* fields, gsize count, gpointer) {
    if (!debugging()) return G_LOG_WRITER_HANDLED;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "MESSAGE") != 0 || fields[i].value == nullptr) continue;
        try {
            const auto* text = static_cast<const char*>(fields[i].value);
            explain(std::string("GLib: ") +
                    (fields[i].length < 0
                         ? std::string(text)
                         : std::string(text, static_cast<std::size_t>(fields[i].length))));
        } catch (...) {
        }
    }
    return G_LOG_WRITER_HANDLED;
}

// What GLib prints rather than logs (GDBus's traces under G_DBUS_DEBUG go to
// standard output, where the replies go) is said only as a debugging line.
void printQuietly(const gchar* text) {
    if (!debugging() || text == nullptr) return;
    try {
        explain(std::string("GLib: ") + text);
    } catch (...) {
    }
}

// The address of the bus sessionBusNamed found; an empty variable counts as
// none, as it does there.
std::string sessionBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return address;
    return "unix:path=" + std::string(std::getenv("XDG_RUNTIME_DIR")) + "/bus";
}

// A connection to the session bus being set up, in a context of its own
// that only the agent's waits for it iterate.
struct Opening {
    std::string address;
    GMainContext* context = nullptr;
    GDBusConnection* bus = nullptr;
    GError* error = nullptr;
    bool done = false;
};

Opening*& pendingOpening() {
    static Opening* opening = nullptr;
    return opening;
}

void opened(GObject*, GAsyncResult* result, gpointer data) {
    auto* opening = static_cast<Opening*>(data);
    opening->bus = g_dbus_connection_new_for_address_finish(result, &opening->error);
    opening->done = true;
}

gboolean timeUp(gpointer expired) {
    *static_cast<bool*>(expired) = true;
    return G_SOURCE_REMOVE;
}

// Handles what the set-up has come to, waiting for it until the deadline.
void awaitOpening(Opening& opening, double deadline) {
    const double left = deadline - posix::monotonicNow();
    if (left <= 0) {
        while (!opening.done && g_main_context_iteration(opening.context, FALSE)) {
        }
        return;
    }
    bool expired = false;
    GSource* timeout = g_timeout_source_new(static_cast<guint>(std::ceil(left * 1000)));
    g_source_set_callback(timeout, timeUp, &expired, nullptr);
    g_source_attach(timeout, opening.context);
    while (!opening.done && !expired) g_main_context_iteration(opening.context, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
}

} // namespace

std::string messageOf(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}


void quietGLib() {
    static const bool quiet = [] {
        g_log_set_writer_func(writeLog, nullptr, nullptr);
        g_set_print_handler(printQuietly);
        g_set_printerr_handler(printQuietly);
        return true;
    }();
    (void)quiet;
}

bool sessionBusNamed() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat socket {};
    return stat((std::string(runtime) + "/bus").c_str(), &socket) == 0 && S_ISSOCK(socket.st_mode);
}

GDBusConnection* openSessionBus() {
    Opening*& pending = pendingOpening();
    const bool waited = pending != nullptr;
    if (pending == nullptr) {
        pending = new Opening{sessionBusAddress(), g_main_context_new()};
        g_main_context_push_thread_default(pending->context);
        g_dbus_connection_new_for_address(
            pending->address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, opened, pending);
        g_main_context_pop_thread_default(pending->context);
    }
    awaitOpening(*pending, waited ? 0 : answerDeadline());
    if (!pending->done) {
        explain(notAnswering("the session bus at " + pending->address));
        return nullptr;
    }
    GDBusConnection* bus = pending->bus;
    if (bus == nullptr) explain("no session bus: " + messageOf(pending->error));
    g_main_context_unref(pending->context);
    delete pending;
    pending = nullptr;
    return bus;
}

} // namespace kestrum::linuxdesk
