// The one connection to the X server. Xlib's default reaction to a lost
// connection is to end the process; here a lost connection is only marked,
// so that the agent can answer "err accessibility" while the server is gone
// and connect again once it is back. Nothing of Xlib's ever reaches standard
// error, which belongs to the usage message alone.
#include "platform/x11/x11.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xext.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kestrum::x11 {
namespace {

struct Connection {
    Display* display = nullptr;
    bool lost = false;
    bool xtest = false;
    int xkbEventBase = -1;
    unsigned long refused = 0; // requests the server refused
};

Connection& current() {
    static Connection connection;
    return connection;
}

// Called first when the connection breaks; the exit handler below follows.
int markLost(Display*) {
    current().lost = true;
    return 0;
}

// Returning from the exit handler makes Xlib return from the call that met
// the broken connection instead of exiting; the display is then unusable and
// every later call on it returns at once.
void keepRunning(Display*, void*) { current().lost = true; }

// A request the server refused (a keycode another client took, say) is not
// worth ending the process for; the operation simply has no effect.
// It is counted, so that a change the server refused can be told.
int countProtocolError(Display*, XErrorEvent*) {
    ++current().refused;
    return 0;
}

// Xlib reports a missing extension on standard error unless told otherwise.
int ignoreMissingExtension(Display*, _Xconst char*, _Xconst char*) { return 0; }

void installHandlers() {
    static const bool installed = [] {
        XSetIOErrorHandler(markLost);
        XSetErrorHandler(countProtocolError);
        XSetExtensionErrorHandler(ignoreMissingExtension);
        return true;
    }();
    (void)installed;
}

// The connection library writes a server's reason for refusing a client (no
// authorization, say) straight to descriptor 2, and Xlib tells it that XKB
// is off or missing when XKB_DEBUG is set, so descriptor 2 points at
// /dev/null while the connection is made and its extensions asked for. When
// descriptor 2 was not open at all, /dev/null stays there: the connection
// itself must never get it.
void quietly(void (*connect)()) {
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, STDERR_FILENO);
    connect();
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    if (null >= 0 && null != STDERR_FILENO) close(null); // it took the free descriptor 2
}

void connectAndAsk() {
    Connection& c = current();
    c.lost = false;
    c.display = XOpenDisplay(nullptr); // DISPLAY names it; none without it
    if (!c.display) return;
    XSetIOErrorExitHandler(c.display, keepRunning, nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    c.xtest = XTestQueryExtension(c.display, &event, &error, &major, &minor) == True;
    // Our own fake input must not wait behind another client's server grab.
    if (c.xtest) XTestGrabControl(c.display, True);
    // A client that speaks XKB hears of keymap changes only when it asks.
    int opcode = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    c.xkbEventBase = -1;
    if (XkbQueryExtension(c.display, &opcode, &event, &error, &major, &minor)) {
        c.xkbEventBase = event;
        constexpr unsigned notices = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
        XkbSelectEvents(c.display, XkbUseCoreKbd, notices, notices);
    }
}

void open() {
    installHandlers();
    quietly(connectAndAsk);
    Connection& c = current();
    if (!c.display) return;
    forgetKeymap();
    forgetFocusClient();
    // Keycodes borrowed on the connection that was lost go back here, in
    // case the server that kept them is the one we reached again.
    if (c.xkbEventBase >= 0) giveBackAfterReconnect(c.display);
}

void close() {
    Connection& c = current();
    if (c.display) XCloseDisplay(c.display);
    c.display = nullptr;
    c.xtest = false;
    c.lost = false;
}

// A server that went away leaves the socket readable at its end; reading it
// then runs into the broken connection and marks it lost.
void readWithoutBlocking() {
    Connection& c = current();
    pollfd ready{ConnectionNumber(c.display), POLLIN, 0};
    if (poll(&ready, 1, 0) > 0) noteMappingChanges(c.display);
}

} // namespace

Display* display() {
    Connection& c = current();
    if (!c.display && !c.lost) open();
    return c.lost ? nullptr : c.display;
}

bool reconnect() {
    Connection& c = current();
    if (c.display && !c.lost) readWithoutBlocking();
    if (c.lost) close();
    if (!c.display) open();
    return c.display != nullptr && !c.lost;
}

int xkbEventBase() { return current().xkbEventBase; }

bool offersInput() {
    return display() != nullptr && current().xtest && current().xkbEventBase >= 0;
}

unsigned long refusedRequests() { return current().refused; }

} // namespace kestrum::x11
