#include "platform/linux/session_bus.h"
#include "platform/diagnostics.h"

#include <glib.h>

#include <sys/stat.h>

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

} // namespace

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

} // namespace kestrum::linuxdesk
