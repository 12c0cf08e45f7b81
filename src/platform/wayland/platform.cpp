// The wlroots compositor that WAYLAND_DISPLAY or WAYLAND_SOCKET names, as one
// table. The keymap's borrowed characters stay bound between commands and
// go back once the agent has been idle a while, at a stop and at the end of
// its input.
#include "platform/linux/desktop_services.h"
#include "platform/linux/idle_input.h"
#include "platform/posix/posix.h"
#include "platform/wayland/wayland.h"

#include <unistd.h>

namespace kestrum::wayland {
namespace {

void tidy() {
    putBack();
    posix::releaseStanding(putBack);
}

std::ptrdiff_t readInput(char* buffer, std::size_t capacity) {
    return linuxdesk::readTidyingWhenIdle(STDIN_FILENO, buffer, capacity, linuxdesk::idleSeconds,
                                          tidy);
}

platform::StreamServices streamServices() {
    platform::StreamServices streams = posix::streamServices();
    streams.readInput = readInput;
    return streams;
}

} // namespace

void putBack() {
    releaseButtons();
    putKeyboardBack();
    roundTrip();
}

const platform::Platform& platformTable() {
    static const platform::Platform table{eventServices(), permissionServices(),
                                          linuxdesk::applicationServices(), streamServices(),
                                          processServices()};
    return table;
}

} // namespace kestrum::wayland
