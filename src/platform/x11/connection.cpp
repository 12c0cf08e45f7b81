// The one connection to the X server. Xlib's default reaction to a lost
// connection is to end the process; here a lost connection is only marked,
// so that the agent can answer "err accessibility" while the server is gone
// and connect again once it is back. A server that does not answer a first
// word within the time allowed counts as gone, until it does. Nothing of
// Xlib's ever reaches standard error, which belongs to the usage message
// alone; why no display can be driven is said there only when asked for
// (KESTRUM_DEBUG=1).
#include "platform/diagnostics.h"
#include "platform/linux/sockets.h"
#include "platform/x11/x11.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xext.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kestrum::x11 {
namespace {

struct Connection {
    Display* display = nullptr;
    bool lost = false;
    bool xtest = false;
    int xkbEventBase = -1;
    unsigned long refused = 0; // requests the server refused
    int knock = -1;            // a first word the server has not answered yet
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
// is off or missing when XKB_DEBUG is set, so descriptor 2 is a pipe while
// the connection is made and its extensions asked for; what was written
// there is kept for whoever asks why. When descriptor 2 was not open at all,
// /dev/null is left there: the connection itself must never get it.

// A pipe whose ends are past the standard streams, never blocking a writer.
bool quietPipe(int ends[2]) {
    int raw[2];
    if (pipe(raw) != 0) return false;
    ends[0] = fcntl(raw[0], F_DUPFD_CLOEXEC, 3);
    ends[1] = fcntl(raw[1], F_DUPFD_CLOEXEC, 3);
    ::close(raw[0]);
    ::close(raw[1]);
    if (ends[0] >= 0 && ends[1] >= 0) {
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        return true;
    }
    if (ends[0] >= 0) ::close(ends[0]);
    if (ends[1] >= 0) ::close(ends[1]);
    return false;
}

// /dev/null on descriptor 2.
void quietenErrors() {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null == STDERR_FILENO) fcntl(null, F_SETFD, 0);
    if (null < 0 || null == STDERR_FILENO) return;
    dup2(null, STDERR_FILENO);
    ::close(null);
}

// Runs the connection's making with descriptor 2 a pipe, and returns what
// was written there, without its last line feed.
std::string quietly(void (*connect)()) {
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3); // -1 when it was closed
    int ends[2] = {-1, -1};
    if (quietPipe(ends)) {
        dup2(ends[1], STDERR_FILENO);
    } else {
        quietenErrors();
    }
    connect();
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        ::close(saved);
    } else {
        quietenErrors();
    }
    std::string said;
    if (ends[0] >= 0) {
        ::close(ends[1]);
        char buffer[512];
        const ssize_t count = read(ends[0], buffer, sizeof buffer);
        if (count > 0) said.assign(buffer, static_cast<std::size_t>(count));
        ::close(ends[0]);
    }
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    return said;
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

// Whether the server at DISPLAY answers a first word, and so may be handed
// to Xlib. The first time, it has the time allowed; a server that let that
// pass is looked at again, without waiting, at every later check. What is
// heard is how a failure to connect is explained.
Heard serverAnswers(std::string_view name) {
    Connection& c = current();
    if (c.knock < 0) {
        const double deadline = linuxdesk::answerDeadline();
        const Knock knocked = knock(name, deadline);
        if (knocked.heard != Heard::asked) return knocked.heard;
        c.knock = knocked.fd;
        if (linuxdesk::readableBy(c.knock, deadline)) {
            ::close(c.knock);
            c.knock = -1;
            return Heard::answered;
        }
        return Heard::silent;
    }
    if (!linuxdesk::readableBy(c.knock, 0)) return Heard::silent;
    ::close(c.knock);
    c.knock = -1;
    return Heard::answered;
}

void explainFailure(std::string_view name, Heard heard, const std::string& said) {
    const std::string display = "DISPLAY=" + std::string(name);
    switch (heard) {
    case Heard::absent: platform::explain("no X server at " + display); break;
    case Heard::answered:
        platform::explain("the X server at " + display + " refused the connection" +
                          (said.empty() ? " (XAUTHORITY, xhost)" : ": " + said));
        break;
    default:
        platform::explain("cannot open " + display + (said.empty() ? "" : ": " + said));
        break;
    }
}

void explainMissing(std::string_view name, const Connection& c) {
    const std::string server = "the X server at DISPLAY=" + std::string(name);
    if (!c.xtest) platform::explain(server + " lacks the XTEST extension (no fake input)");
    if (c.xkbEventBase < 0) platform::explain(server + " lacks the XKB extension");
}

void open() {
    installHandlers();
    Connection& c = current();
    c.lost = false;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        platform::explain("DISPLAY is not set: there is no X display to drive");
        return;
    }
    const Heard heard = serverAnswers(name);
    if (heard == Heard::silent) {
        platform::explain(linuxdesk::notAnswering("the X server at DISPLAY=" + std::string(name)));
        return;
    }
    const std::string said = quietly(connectAndAsk);
    if (!c.display) {
        explainFailure(name, heard, said);
        return;
    }
    explainMissing(name, c);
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
    if (c.lost) {
        platform::explain("lost the connection to the X server at DISPLAY=" +
                          std::string(DisplayString(c.display)));
        close();
    }
    if (!c.display) open();
    return c.display != nullptr && !c.lost;
}

int xkbEventBase() { return current().xkbEventBase; }

bool offersInput() {
    return display() != nullptr && current().xtest && current().xkbEventBase >= 0;
}

unsigned long refusedRequests() { return current().refused; }

} // namespace kestrum::x11
