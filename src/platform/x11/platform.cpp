// The X11 desktop that DISPLAY names, as one table.
#include "platform/posix/posix.h"
#include "platform/x11/x11.h"

namespace kestrum::x11 {
namespace {

// Keycodes that typing borrowed go back before anything reaches the parent,
// so that a reply always marks a keymap exactly as it was.
void writeOutput(std::string_view bytes) {
    putKeymapBack();
    posix::streamServices().writeOutput(bytes);
}

void flushOutput() {
    putKeymapBack();
    posix::streamServices().flushOutput();
}

platform::StreamServices streamServices() {
    platform::StreamServices streams = posix::streamServices();
    streams.writeOutput = writeOutput;
    streams.flushOutput = flushOutput;
    return streams;
}

} // namespace

const platform::Platform& platformTable() {
    static const platform::Platform table{eventServices(), permissionServices(),
                                          applicationServices(), streamServices(),
                                          processServices()};
    return table;
}

} // namespace kestrum::x11
