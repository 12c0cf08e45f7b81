// A private headless sway for a test of its own: one it can stop and start
// again on the same socket. sway refuses to run as root, so under root it
// runs as nobody; its clients may be root. It ends with the object that
// holds it, and with the test process however that ends: a failing test
// leaves no compositor behind.
#pragma once

#include <string>

namespace kestrum::wayland_e2e {

struct Sway {
    int pid = -1;
    std::string folder;  // holds the configuration and the runtime folder
    std::string display; // the socket's full path, once it accepts clients
    std::string x11Display; // its Xwayland's DISPLAY, when it runs one
    bool temporary = false;  // the folder is its own, removed with it

    Sway() = default;
    Sway(Sway&& other) noexcept;
    Sway& operator=(Sway&& other) noexcept;
    ~Sway();
};

// Starts sway in the folder given (a new one when empty) and waits until its
// socket is there, and with `xwayland` until its Xwayland is too, which lets
// the tests' own user (root) in. The pid is -1 when it did not start.
Sway startSway(const std::string& folder = {}, bool xwayland = false);

// Ends sway and waits until it is gone; the folder stays.
void stopSway(Sway& sway);

// The display of the test process's own sway, started when first asked for
// (CTest runs each test in a process of its own, so each gets a fresh one),
// or empty when it did not start.
std::string suiteDisplay();

} // namespace kestrum::wayland_e2e
