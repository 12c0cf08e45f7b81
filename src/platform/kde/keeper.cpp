// The user's selections, put back after a paste, are held by a process of
// their own: a grandchild of the agent, detached from it, that sets them on a
// connection of its own and serves them in every format they had until
// another program sets them or KWin goes away, as the program the user
// copied from would have. The agent may then end in any way, by a signal
// too, without taking the user's clipboard with it.
//
// KWin takes some 80 ms to answer a new connection, so one keeper serves the
// agent's whole life: after each text the agent sends it the selections to
// set again over a pipe, and waits for its word that they are set. Once the
// agent has gone, the keeper ends with its last selection replaced.
#include "platform/kde/kde.h"
#include "platform/linux/paste_plan.h"
#include "platform/linux/descriptors.h"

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
#include <new>
#include <string_view>

namespace kestrum::kde {
namespace {

using Selections = std::array<linuxdesk::SavedClipboard, 2>; // clipboard, primary

// How long the agent waits for the keeper to have set the selections.
constexpr int setMilliseconds = 2000;

// --- the agent's end ---

struct Link {
    int orders = -1; // the agent writes the selections to set
    int done = -1;   // the keeper answers once they are set
};

Link& link() {
    static Link agentsEnd;
    return agentsEnd;
}

void closeLink() {
    Link& l = link();
    if (l.orders >= 0) close(l.orders);
    if (l.done >= 0) close(l.done);
    l = Link{};
}

// --- an order: both selections, every format with its bytes ---

// Written piece by piece, the bytes as they are kept: an order needs no
// memory of its own, however large the selections.
template <typename T>
bool writeValue(int fd, T value) {
    return writeToReader(fd, std::string_view(reinterpret_cast<const char*>(&value), sizeof value),
                         linuxdesk::pasteTransferWait);
}

bool writeOrder(int fd, const linuxdesk::SavedClipboard& clipboard,
                const linuxdesk::SavedClipboard& primary) {
    for (const linuxdesk::SavedClipboard* saved : {&clipboard, &primary}) {
        if (!writeValue<std::uint8_t>(fd, saved->held ? 1 : 0) ||
            !writeValue<std::uint32_t>(fd, static_cast<std::uint32_t>(saved->formats.size()))) {
            return false;
        }
        for (const linuxdesk::SavedFormat& format : saved->formats) {
            if (!writeValue<std::uint32_t>(fd, static_cast<std::uint32_t>(format.mimeType.size())) ||
                !writeToReader(fd, format.mimeType, linuxdesk::pasteTransferWait) ||
                !writeValue<std::uint64_t>(fd, format.data.size()) ||
                !writeToReader(fd, format.data, linuxdesk::pasteTransferWait)) {
                return false;
            }
        }
    }
    return true;
}

// Reads exactly so many bytes; false at the end of the pipe.
bool readExactly(int fd, void* into, std::size_t size) {
    auto* bytes = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = read(fd, bytes + done, size - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

bool readString(int fd, std::string& out, std::size_t size) {
    if (size > linuxdesk::savedClipboardLimit) return false;
    out.resize(size);
    return readExactly(fd, out.data(), size);
}

bool readOrder(int fd, Selections& selections) {
    for (linuxdesk::SavedClipboard& saved : selections) {
        std::uint8_t held = 0;
        std::uint32_t count = 0;
        if (!readExactly(fd, &held, sizeof held) || !readExactly(fd, &count, sizeof count)) {
            return false;
        }
        saved = linuxdesk::SavedClipboard{held != 0, {}};
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t nameSize = 0;
            std::uint64_t dataSize = 0;
            linuxdesk::SavedFormat format;
            if (!readExactly(fd, &nameSize, sizeof nameSize) ||
                !readString(fd, format.mimeType, nameSize) ||
                !readExactly(fd, &dataSize, sizeof dataSize) ||
                !readString(fd, format.data, dataSize)) {
                return false;
            }
            saved.formats.push_back(std::move(format));
        }
    }
    return true;
}

// --- the keeper's end ---

struct Held {
    const linuxdesk::SavedClipboard* saved = nullptr;
    zwlr_data_control_source_v1* source = nullptr;
    bool cancelled = true;
};

struct Keeper {
    wl_display* display = nullptr;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    zwlr_data_control_device_v1* device = nullptr;
    bool primaryToo = false;
    Selections selections;
    std::array<Held, 2> held;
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

// Nothing of the agent's stays open in the keeper but its two pipes: not its
// connection, and not the parent's pipes, which would otherwise not see the
// agent's end.
void detach(int orders, int done) {
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int stop : {SIGTERM, SIGINT, SIGHUP}) signal(stop, SIG_DFL);
    signal(SIGPIPE, SIG_IGN); // an agent gone is seen in what the write returns
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    linuxdesk::closeAllBut(orders, done);
}

bool connectKeeper() {
    Keeper& k = keeper();
    wl_log_set_handler_client(quiet);
    k.display = wl_display_connect(nullptr);
    if (k.display == nullptr) return false;
    wl_registry* registry = wl_display_get_registry(k.display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(k.display);
    if (k.seat == nullptr || k.manager == nullptr) return false;
    k.device = zwlr_data_control_manager_v1_get_data_device(k.manager, k.seat);
    k.primaryToo = zwlr_data_control_manager_v1_get_version(k.manager) >=
                   ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION_SINCE_VERSION;
    return true;
}

// Sets the selections the keeper holds; an empty one is cleared.
bool setSelections() {
    Keeper& k = keeper();
    for (std::size_t i = 0; i < k.held.size(); ++i) {
        Held& held = k.held[i];
        if (held.source != nullptr) zwlr_data_control_source_v1_destroy(held.source);
        held = Held{&k.selections[i]};
        if (!held.saved->held || (i == 1 && !k.primaryToo)) continue;
        if (!held.saved->formats.empty()) {
            held.source = zwlr_data_control_manager_v1_create_data_source(k.manager);
            zwlr_data_control_source_v1_add_listener(held.source, &sourceListener, &held);
            for (const linuxdesk::SavedFormat& format : held.saved->formats) {
                zwlr_data_control_source_v1_offer(held.source, format.mimeType.c_str());
            }
            held.cancelled = false;
        }
        if (i == 0) {
            zwlr_data_control_device_v1_set_selection(k.device, held.source);
        } else {
            zwlr_data_control_device_v1_set_primary_selection(k.device, held.source);
        }
    }
    return wl_display_roundtrip(k.display) >= 0;
}

// Handles what KWin sent, waiting for it or for an order of the agent's
// while the agent is there; true when an order (or the agent's end) came.
bool waitForEither(int orders, bool agentThere) {
    Keeper& k = keeper();
    while (wl_display_prepare_read(k.display) != 0) wl_display_dispatch_pending(k.display);
    wl_display_flush(k.display);
    pollfd ready[2] = {{wl_display_get_fd(k.display), POLLIN, 0}, {orders, POLLIN, 0}};
    if (poll(ready, agentThere ? 2 : 1, -1) < 0 && errno != EINTR) _exit(1);
    if (ready[0].revents != 0) {
        if (wl_display_read_events(k.display) != 0) _exit(0); // KWin is gone
    } else {
        wl_display_cancel_read(k.display);
    }
    if (wl_display_dispatch_pending(k.display) < 0) _exit(0);
    return agentThere && ready[1].revents != 0;
}

// Serves the selections, and sets them anew at each order of the agent's,
// until the agent has gone and no selection is the keeper's any more.
[[noreturn]] void keep(const Selections& first, int orders, int done) {
    detach(orders, done);
    Keeper& k = keeper();
    // A keeper without the memory for what it is to keep ends; the agent
    // then serves the selections itself.
    try {
        k.selections = first;
        if (!connectKeeper() || !setSelections()) _exit(1);
        bool agentThere = write(done, "k", 1) == 1;
        for (;;) {
            if (!agentThere && k.held[0].cancelled && k.held[1].cancelled) _exit(0);
            if (!waitForEither(orders, agentThere)) continue;
            // An order, or the agent's end (a partial order is the same).
            agentThere = readOrder(orders, k.selections);
            if (!agentThere) continue;
            if (!setSelections()) _exit(0);
            agentThere = write(done, "k", 1) == 1;
        }
    } catch (const std::bad_alloc&) {
        _exit(1);
    }
}

bool heardDone(int done) {
    pollfd said{done, POLLIN, 0};
    char byte = 0;
    return poll(&said, 1, setMilliseconds) > 0 && read(done, &byte, 1) == 1;
}

// A new keeper, set up with the selections it starts with.
bool startKeeper(const Selections& first) {
    int orders[2], done[2];
    if (!linuxdesk::closeOnExecPipe(orders)) return false;
    if (!linuxdesk::closeOnExecPipe(done)) {
        close(orders[0]);
        close(orders[1]);
        return false;
    }
    flush(); // nothing of the agent's left half-sent
    // Twice forked, so that the keeper is no child of the agent's to wait
    // for, and is never left a zombie while the agent runs.
    const pid_t child = fork();
    if (child == 0) {
        if (fork() == 0) keep(first, orders[0], done[1]);
        _exit(0);
    }
    close(orders[0]);
    close(done[1]);
    Link& l = link();
    l = Link{orders[1], done[0]};
    if (child < 0) {
        closeLink();
        return false;
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return heardDone(l.done);
}

} // namespace

bool keepSelections(const linuxdesk::SavedClipboard& clipboard,
                    const linuxdesk::SavedClipboard& primary) {
    Link& l = link();
    if (l.orders >= 0) {
        if (writeOrder(l.orders, clipboard, primary) && heardDone(l.done)) return true;
        closeLink(); // the keeper has gone: another takes over
    }
    return startKeeper({clipboard, primary});
}

} // namespace kestrum::kde
