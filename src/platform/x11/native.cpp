// On Linux the executable drives the X11 desktop that DISPLAY names.
#include "platform/posix/posix.h"
#include "platform/x11/x11.h"

namespace kestrum::platform {
namespace {

// Keycodes that typing borrowed go back before anything reaches the parent,
// so that a reply always marks a keymap exactly as it was.
void writeOutput(std::string_view bytes) {
    x11::putKeymapBack();
    posix::streamServices().writeOutput(bytes);
}

void flushOutput() {
    x11::putKeymapBack();
    posix::streamServices().flushOutput();
}

StreamServices streamServices() {
    StreamServices streams = posix::streamServices();
    streams.writeOutput = writeOutput;
    streams.flushOutput = flushOutput;
    return streams;
}

} // namespace

const Platform& nativePlatform() {
    static const Platform table{x11::eventServices(), x11::permissionServices(),
                                x11::applicationServices(), streamServices(),
                                x11::processServices()};
    return table;
}

} // namespace kestrum::platform
