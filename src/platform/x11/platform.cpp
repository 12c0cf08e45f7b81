// The X11 desktop that DISPLAY names, as one table.
#include "platform/linux/desktop_services.h"
#include "platform/linux/idle_input.h"
#include "platform/posix/posix.h"
#include "platform/x11/x11.h"

#include <unistd.h>

namespace kestrum::x11 {
namespace {

// The locks that typing changed are as they were before anything reaches
// the parent: a reply marks a keyboard in the state it was found in.
void writeOutput(std::string_view bytes) {
    restoreLocks();
    posix::streamServices().writeOutput(bytes);
}

void flushOutput() {
    restoreLocks();
    posix::streamServices().flushOutput();
}

// Borrowed keycodes stay bound between commands, for clients that translate
// their keys late; once the parent has been quiet a while they go back.
void tidy() { giveBackBorrowed(); }

std::ptrdiff_t readInput(char* buffer, std::size_t capacity) {
    return linuxdesk::readTidyingWhenIdle(STDIN_FILENO, buffer, capacity, linuxdesk::idleSeconds,
                                          tidy);
}

platform::StreamServices streamServices() {
    platform::StreamServices streams = posix::streamServices();
    streams.writeOutput = writeOutput;
    streams.flushOutput = flushOutput;
    streams.readInput = readInput;
    return streams;
}

} // namespace

const platform::Platform& platformTable() {
    static const platform::Platform table{eventServices(), permissionServices(),
                                          linuxdesk::applicationServices(), streamServices(),
                                          processServices()};
    return table;
}

} // namespace kestrum::x11
