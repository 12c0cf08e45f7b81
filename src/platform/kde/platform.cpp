// KWin, in the KDE Plasma session that WAYLAND_DISPLAY or WAYLAND_SOCKET
// names, as one table. A text leaves the locks and the user's selections as
// it found them before its reply reaches the parent; the copies of the
// selections that the agent then holds are served while it waits for the
// parent's next line.
#include "platform/kde/devices.h"
#include "platform/kde/kde.h"
#include "platform/linux/desktop_services.h"
#include "platform/linux/idle_input.h"
#include "platform/posix/posix.h"

#include <poll.h>
#include <unistd.h>

namespace kestrum::kde {
namespace {

void writeOutput(std::string_view bytes) {
    finishText();
    posix::streamServices().writeOutput(bytes);
}

void flushOutput() {
    finishText();
    posix::streamServices().flushOutput();
}

std::size_t prepareServing(pollfd* fds, std::size_t capacity, int* timeoutMs) {
    *timeoutMs = -1;
    const int fd = connectionDescriptor();
    if (capacity == 0 || fd < 0 || !servingClipboard()) return 0;
    flush();
    fds[0] = {fd, POLLIN, 0};
    return 1;
}

void serve(const pollfd* fds, std::size_t count) {
    if (count > 0 && fds[0].revents != 0) dispatchFor(0);
}

// Nothing stays set up between commands; nothing needs tidying.
void tidy() { posix::releaseStanding(nullptr); }

std::ptrdiff_t readInput(char* buffer, std::size_t capacity) {
    static const linuxdesk::OtherInput serving{prepareServing, serve};
    return linuxdesk::readTidyingWhenIdle(STDIN_FILENO, buffer, capacity, linuxdesk::idleSeconds,
                                          tidy, serving);
}

platform::StreamServices streamServices() {
    platform::StreamServices streams = posix::streamServices();
    streams.writeOutput = writeOutput;
    streams.flushOutput = flushOutput;
    streams.readInput = readInput;
    return streams;
}

} // namespace

void putBack() {
    releaseButtons();
    putKeyboardBack();
    putClipboardBack();
    devices().settle();
}

const platform::Platform& platformTable() {
    static const platform::Platform table{eventServices(), permissionServices(),
                                          linuxdesk::applicationServices(), streamServices(),
                                          processServices()};
    return table;
}

} // namespace kestrum::kde
