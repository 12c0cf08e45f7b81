// Asking the client that has the keyboard focus when it has handled the keys
// sent to it. Window managers ask whether a client still responds with a
// ping (_NET_WM_PING in its WM_PROTOCOLS); the client answers by sending the
// message back to the root window once it has handled every event before
// it, key presses included. GTK, Qt and Tk answer; clients that do not
// (xterm) are judged by time instead.
#include "platform/x11/x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <limits>

namespace kestrum::x11 {
namespace {

constexpr double never = -std::numeric_limits<double>::infinity();

struct Asking {
    Window window = None; // the focus client's top-level window, or None
    bool answers = false;
    long next = 1;         // the number the next ping carries
    long outstanding = 0;  // the number of the ping out, 0 when none is
    double askedAt = 0;    // when it was sent
    bool pressedSince = false; // a key was sent after the ping out
    double answeredUpTo = never;
    Atom protocols = None, ping = None;
};

Asking& asking() {
    static Asking state;
    return state;
}

// The first window up from the focus that a client set WM_PROTOCOLS on: the
// top-level window of the client that gets the keys.
Window clientWindow(Display* d, Window window, bool& answers) {
    Asking& a = asking();
    const Window root = DefaultRootWindow(d);
    for (int depth = 0; depth < 32 && window != None && window != root; ++depth) {
        Atom* atoms = nullptr;
        int count = 0;
        if (XGetWMProtocols(d, window, &atoms, &count) && count > 0) {
            answers = false;
            for (int i = 0; i < count; ++i) answers = answers || atoms[i] == a.ping;
            XFree(atoms);
            return window;
        }
        Window rootReturn = None, parent = None, *children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(d, window, &rootReturn, &parent, &children, &childCount)) return None;
        if (children) XFree(children);
        window = parent;
    }
    return None;
}

// The answer comes as an event sent to the root window for the window
// manager, which this connection hears while it listens to the root's
// structure.
void listen(Display* d, bool on) {
    XSelectInput(d, DefaultRootWindow(d), on ? SubstructureNotifyMask : NoEventMask);
}

void sendPing(Display* d, double now) {
    Asking& a = asking();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = a.window;
    event.xclient.message_type = a.protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(a.ping);
    event.xclient.data.l[1] = a.next;
    event.xclient.data.l[2] = static_cast<long>(a.window);
    if (a.outstanding == 0) listen(d, true);
    XSendEvent(d, a.window, False, NoEventMask, &event);
    a.outstanding = a.next++;
    a.askedAt = now;
    a.pressedSince = false;
}

} // namespace

bool findFocusClient(Display* d) {
    Asking& a = asking();
    if (a.protocols == None) {
        a.protocols = XInternAtom(d, "WM_PROTOCOLS", False);
        a.ping = XInternAtom(d, "_NET_WM_PING", False);
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    bool answers = false;
    const Window window = focus == PointerRoot ? None : clientWindow(d, focus, answers);
    if (window == a.window && answers == a.answers) return false;
    if (a.outstanding != 0) listen(d, false);
    a.window = window;
    a.answers = answers && window != None;
    a.outstanding = 0;
    a.answeredUpTo = never;
    return true;
}

bool focusClientAnswers() { return asking().answers; }

void askFocusClient(Display* d, double now) {
    Asking& a = asking();
    if (!a.answers) return;
    if (a.outstanding == 0) {
        sendPing(d, now);
    } else {
        a.pressedSince = true;
    }
}

bool noteAnswer(Display* d, const XEvent& event, double now) {
    Asking& a = asking();
    if (event.type != ClientMessage || event.xclient.message_type != a.protocols ||
        event.xclient.format != 32 || static_cast<Atom>(event.xclient.data.l[0]) != a.ping) {
        return false;
    }
    if (a.outstanding == 0 || event.xclient.data.l[1] != a.outstanding ||
        static_cast<Window>(event.xclient.data.l[2]) != a.window) {
        return true;
    }
    a.answeredUpTo = a.askedAt;
    a.outstanding = 0;
    // Keys sent after the question still want an answer of their own.
    if (a.pressedSince) {
        sendPing(d, now);
    } else {
        listen(d, false);
    }
    return true;
}

double answeredUpTo() { return asking().answeredUpTo; }

void forgetFocusClient() {
    Asking& a = asking();
    a.window = None;
    a.answers = false;
    a.outstanding = 0;
    a.answeredUpTo = never;
}

} // namespace kestrum::x11
