// The user's selections, put back after a paste, are held by a process of
// their own: a grandchild of the agent, detached from it, that sets them on a
// connection of its own and serves them in every format they had until
// another program sets them or KWin goes away, as the program the user
// copied from would have. The agent may then end in any way, by a signal
// too, without taking the user's clipboard with it.
#include "platform/kde/kde.h"
#include "platform/linux/paste_plan.h"

#include <wayland-client.h>
#include <wlr-data-control-unstable-v1-client.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string_view>

namespace kestrum::kde {
namespace {

// How long the agent waits for the keeper to have set the selections.
constexpr int readyMilliseconds = 2000;

struct Held {
    const linuxdesk::SavedClipboard* saved = nullptr;
    zwlr_data_control_source_v1* source = nullptr;
    bool cancelled = false;
};

struct Keeper {
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    std::array<Held, 2> held; // the clipboard, the primary selection
};

Keeper& keeper() {
    static Keeper k;
    return k;
}

void quiet(const char*, va_list) {}

void global(void*, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
    Keeper& k = keeper();
    const std::string_view offered = interface;
    if (offered == wl_seat_interface.name && k.seat == nullptr) {
        k.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (offered == zwlr_data_control_manager_v1_interface.name && k.manager == nullptr) {
        k.manager = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_data_control_manager_v1_interface, version < 2 ? version : 2));
    }
}

void globalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener{global, globalRemove};

void send(void* data, zwlr_data_control_source_v1*, const char* type, std::int32_t fd) {
    const Held& held = *static_cast<Held*>(data);
    for (const linuxdesk::SavedFormat& format : held.saved->formats) {
        if (format.mimeType == type) writeToReader(fd, format.data, linuxdesk::pasteTransferWait);
    }
    close(fd);
}

void cancelled(void* data, zwlr_data_control_source_v1*) {
    static_cast<Held*>(data)->cancelled = true;
}

const zwlr_data_control_source_v1_listener sourceListener{send, cancelled};

// Nothing of the agent's stays open in the keeper but the pipe to say that
// it is ready: not its connection, and not the parent's pipes, which would
// otherwise not see the agent's end.
void detach(int ready) {
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int stop : {SIGTERM, SIGINT, SIGHUP}) signal(stop, SIG_DFL);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    close_range(3, static_cast<unsigned>(ready) - 1, 0);
    close_range(static_cast<unsigned>(ready) + 1, ~0U, 0);
}

// Sets the selections on a connection of its own, says so, and serves them
// until each is replaced. The exit status is for no one: the agent has
// long gone on.
[[noreturn]] void keep(const std::array<const linuxdesk::SavedClipboard*, 2>& saved, int ready) {
    detach(ready);
    wl_log_set_handler_client(quiet);
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) _exit(1);
    Keeper& k = keeper();
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
    if (k.seat == nullptr || k.manager == nullptr) _exit(1);
    zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(k.manager, k.seat);
    const bool primaryToo = zwlr_data_control_manager_v1_get_version(k.manager) >=
                            ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION_SINCE_VERSION;
    for (std::size_t i = 0; i < saved.size(); ++i) {
        Held& held = k.held[i];
        held.saved = saved[i];
        held.cancelled = true;
        if (!held.saved->held || (i == 1 && !primaryToo)) continue;
        if (!held.saved->formats.empty()) {
            held.source = zwlr_data_control_manager_v1_create_data_source(k.manager);
            zwlr_data_control_source_v1_add_listener(held.source, &sourceListener, &held);
            for (const linuxdesk::SavedFormat& format : held.saved->formats) {
                zwlr_data_control_source_v1_offer(held.source, format.mimeType.c_str());
            }
            held.cancelled = false;
        }
        if (i == 0) {
            zwlr_data_control_device_v1_set_selection(device, held.source);
        } else {
            zwlr_data_control_device_v1_set_primary_selection(device, held.source);
        }
    }
    if (wl_display_roundtrip(display) < 0) _exit(1);
    (void)!write(ready, "k", 1);
    close(ready);
    while (!(k.held[0].cancelled && k.held[1].cancelled)) {
        if (wl_display_dispatch(display) < 0) break;
    }
    _exit(0);
}

} // namespace

bool keepSelections(const linuxdesk::SavedClipboard& clipboard,
                    const linuxdesk::SavedClipboard& primary) {
    flush(); // nothing of the agent's left half-sent for the keeper to share
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    // Twice forked, so that the keeper is no child of the agent's to wait
    // for, and is never left a zombie while the agent runs.
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        if (fork() == 0) keep({&clipboard, &primary}, ready[1]);
        _exit(0);
    }
    close(ready[1]);
    if (child < 0) {
        close(ready[0]);
        return false;
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    pollfd said{ready[0], POLLIN, 0};
    char byte = 0;
    const bool kept = poll(&said, 1, readyMilliseconds) > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return kept;
}

} // namespace kestrum::kde
