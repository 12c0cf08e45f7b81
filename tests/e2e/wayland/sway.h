// A private headless sway for a test of its own: one it can stop and start
// again on the same socket. sway refuses to run as root, so under root it
// runs as nobody; its clients may be root.
#pragma once

#include <string>

namespace kestrum::wayland_e2e {

struct Sway {
    int pid = -1;
    std::string folder;  // holds the configuration and the runtime folder
    std::string display; // the socket's full path, once it accepts clients
    std::string x11Display; // its Xwayland's DISPLAY, when it runs one
};

// Starts sway in the folder given (a new one when empty) and waits until its
// socket is there, and with `xwayland` until its Xwayland is too, which lets
// the tests' own user (root) in. The pid is -1 when it did not start.
Sway startSway(const std::string& folder = {}, bool xwayland = false);

// Ends sway and waits until it is gone; the folder stays.
void stopSway(Sway& sway);

// The display the suite's own sway offers (KESTRUM_TEST_WAYLAND_DISPLAY),
// or empty when there is none.
std::string suiteDisplay();

} // namespace kestrum::wayland_e2e
