// A private X server for a test of its own: one it can kill and start again.
// It ends with the object that holds it, and with the test process itself,
// however that ends: a failing test leaves no server behind.
#pragma once

#include <string>
#include <vector>

namespace kestrum::e2e {

struct XServer {
    int pid = -1;
    int number = -1; // the display number, ":number"
    std::string name() const { return ":" + std::to_string(number); }

    XServer() = default;
    XServer(XServer&& other) noexcept;
    XServer& operator=(XServer&& other) noexcept;
    ~XServer();
};

// Starts Xvfb on the display number given, or on a free one that it picks
// itself when none is given, with any further arguments, and waits until it
// accepts clients. The pid is -1 when it did not start.
XServer startXServer(int number = -1, const std::vector<std::string>& extra = {});

// Ends the server and waits until it is gone, so that its number is free.
void stopXServer(XServer& server);

} // namespace kestrum::e2e
