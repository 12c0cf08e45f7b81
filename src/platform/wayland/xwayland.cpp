// The compositor's Xwayland, when DISPLAY names it. Xwayland compiles every
// keymap the seat sends it (with xkbcomp) before it takes it up, and tells
// its X clients of the new keymap; the agent listens as one of them, so that
// the first key of a batch goes only once Xwayland has the keymap that binds
// it. A server that never tells of an upload within the wait (another
// compositor's, or none that follows this seat) is not waited for again.
#include "platform/diagnostics.h"
#include "platform/posix/posix.h"
#include "platform/wayland/wayland.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrum::wayland {
namespace {

struct Watch {
    bool tried = false;
    Display* display = nullptr;
    int xkbEvent = -1;
    bool told = false;   // a keymap notice came since the last expectation
    bool trusted = true; // it told of an upload in time so far
};

Watch& watch() {
    static Watch state;
    return state;
}

// Xlib ends the process on a lost connection unless its exit handler
// returns, and reports errors on standard error: neither may happen here.
int ignoreError(Display*, XErrorEvent*) { return 0; }
int noteLost(Display*) {
    watch().trusted = false;
    return 0;
}
void keepRunning(Display*, void*) { watch().trusted = false; }

// The connection library writes a refusal straight to descriptor 2.
Display* openQuietly() {
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, STDERR_FILENO);
    Display* d = XOpenDisplay(nullptr);
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    if (null >= 0 && null != STDERR_FILENO) close(null);
    return d;
}

// Reads what arrived; true when a keymap notice was among it.
bool readNotices(Watch& w) {
    bool notice = false;
    while (w.trusted && XEventsQueued(w.display, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(w.display, &event);
        notice = notice || event.type == MappingNotify || event.type == w.xkbEvent;
    }
    return notice;
}

} // namespace

void watchXwayland() {
    Watch& w = watch();
    if (w.tried) return;
    w.tried = true;
    if (std::getenv("DISPLAY") == nullptr) return;
    XSetErrorHandler(ignoreError);
    XSetIOErrorHandler(noteLost);
    Display* d = openQuietly();
    if (d == nullptr) return;
    XSetIOErrorExitHandler(d, keepRunning, nullptr);
    int opcode = 0, event = 0, error = 0;
    int major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XQueryExtension(d, "XWAYLAND", &opcode, &event, &error) ||
        !XkbQueryExtension(d, &opcode, &event, &error, &major, &minor)) {
        XCloseDisplay(d);
        return;
    }
    constexpr unsigned notices = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    XkbSelectEvents(d, XkbUseCoreKbd, notices, notices);
    XSync(d, False);
    w.display = d;
    w.xkbEvent = event;
}

void expectXwaylandKeymap() {
    Watch& w = watch();
    if (w.display == nullptr || !w.trusted) return;
    readNotices(w);
    w.told = false;
}

void awaitXwaylandKeymap(double seconds) {
    Watch& w = watch();
    if (w.display == nullptr || !w.trusted) return;
    const double deadline = posix::monotonicNow() + seconds;
    while (!(w.told = w.told || readNotices(w))) {
        const double left = deadline - posix::monotonicNow();
        if (left <= 0 || !w.trusted) {
            platform::explain("Xwayland did not tell of the new keymap in time; it is not waited "
                              "for again");
            w.trusted = false;
            return;
        }
        pollfd ready{ConnectionNumber(w.display), POLLIN, 0};
        poll(&ready, 1, static_cast<int>(left * 1000) + 1);
    }
}

} // namespace kestrum::wayland
