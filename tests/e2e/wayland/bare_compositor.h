// A compositor of the tests' own that offers only what it is asked to (a
// seat, or nothing at all): none of the virtual devices, as GNOME and KDE
// do not. It serves its clients on a thread of its own until it is
// destroyed.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

struct wl_display;

namespace kestrum::wayland_e2e {

class BareCompositor {
public:
    // Listens on a socket in a folder of its own; with `seat`, offers a
    // wl_seat without capabilities.
    explicit BareCompositor(bool seat);
    ~BareCompositor();
    BareCompositor(const BareCompositor&) = delete;
    BareCompositor& operator=(const BareCompositor&) = delete;

    // The socket's full path; empty when the compositor could not start.
    const std::string& socket() const { return path; }

private:
    std::string folder;
    std::string path;
    wl_display* display = nullptr;
    std::atomic<bool> stopping{false};
    std::thread serving;
};

} // namespace kestrum::wayland_e2e
