#include "e2e/wayland/bare_compositor.h"

#include <wayland-server.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrum::wayland_e2e {
namespace {

// The seat's requests (pointer, keyboard, touch) are never sent to a seat
// without capabilities; the resource only has to exist.
void bindSeat(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
}

// A listening socket at the path, for the display to accept clients on.
int listenAt(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

} // namespace

BareCompositor::BareCompositor(bool seat) {
    char name[] = "/tmp/kestrum-bare-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    folder = name;
    display = wl_display_create();
    const int fd = listenAt(folder + "/wayland-0");
    if (display == nullptr || fd < 0 || wl_display_add_socket_fd(display, fd) != 0) {
        if (fd >= 0) close(fd);
        return;
    }
    if (seat) wl_global_create(display, &wl_seat_interface, 1, nullptr, bindSeat);
    path = folder + "/wayland-0";
    serving = std::thread([this] {
        wl_event_loop* loop = wl_display_get_event_loop(display);
        while (!stopping) {
            wl_event_loop_dispatch(loop, 20);
            wl_display_flush_clients(display);
        }
    });
}

BareCompositor::~BareCompositor() {
    stopping = true;
    if (serving.joinable()) serving.join();
    if (display != nullptr) wl_display_destroy(display);
    if (!path.empty()) std::remove(path.c_str());
    if (!folder.empty()) rmdir(folder.c_str());
}

} // namespace kestrum::wayland_e2e
