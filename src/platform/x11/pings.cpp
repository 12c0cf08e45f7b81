// Asking the client that has the keyboard focus when it has handled the keys
// sent to it. Window managers ask whether a client still responds with a
// ping (_NET_WM_PING in its WM_PROTOCOLS); the client answers by sending the
// message back to the root window once it has handled every event before
// it, key presses included. GTK and Qt list the ping and answer. Only a
// client that lists it is asked: xterm takes any WM_PROTOCOLS message for
// WM_DELETE_WINDOW and closes, and Tk, which answers a ping it does not
// list, cannot be told from such clients. Clients that are not asked (xterm,
// Tk) are judged by time instead.
#include "platform/x11/x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <array>
#include <limits>

namespace kestrum::x11 {
namespace {

constexpr double never = -std::numeric_limits<double>::infinity();

// A client that lags answers a question only once it has handled every key
// before it, seconds later; asked again every `askEvery` while keys go out,
// it answers as it works through them, so that its places come free a few
// at a time and its answers show it is still at work.
constexpr double askEvery = 0.1;
constexpr std::size_t mostOut = 64;

struct Asking {
    Window window = None; // the focus client's top-level window, or None
    bool answers = false; // its WM_PROTOCOLS name the ping
    long next = 1;        // the number the next ping carries
    long oldestOut = 1;   // the oldest ping not answered; none out when == next
    std::array<double, mostOut> askedAt{}; // when each ping out was sent, by number
    bool pressedSince = false; // a key was sent after the latest ping
    double answeredUpTo = never;
    double answeredAt = never; // when the latest answer came
    Atom protocols = None, ping = None;
};

Asking& asking() {
    static Asking state;
    return state;
}

std::size_t out(const Asking& a) { return static_cast<std::size_t>(a.next - a.oldestOut); }

double askedAt(const Asking& a, long number) {
    return a.askedAt[static_cast<std::size_t>(number) % mostOut];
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
    if (out(a) == 0) listen(d, true);
    XSendEvent(d, a.window, False, NoEventMask, &event);
    a.askedAt[static_cast<std::size_t>(a.next) % mostOut] = now;
    ++a.next;
    a.pressedSince = false;
}

// Nothing out: the root's events are no longer wanted.
void forgetQuestions(Display* d) {
    Asking& a = asking();
    if (out(a) != 0 && d != nullptr) listen(d, false);
    a.oldestOut = a.next;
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
    forgetQuestions(d);
    a.window = window;
    a.answers = answers && window != None;
    a.answeredUpTo = never;
    a.answeredAt = never;
    return true;
}

bool focusClientAnswers() { return asking().answers; }

void askFocusClient(Display* d, double now) {
    Asking& a = asking();
    if (!a.answers) return;
    const bool more = out(a) < mostOut && now - askedAt(a, a.next - 1) >= askEvery;
    if (out(a) == 0 || more) {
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
    // Answers come in order: one answers for every question before it.
    const long number = event.xclient.data.l[1];
    if (number < a.oldestOut || number >= a.next ||
        static_cast<Window>(event.xclient.data.l[2]) != a.window) {
        return true;
    }
    a.answeredUpTo = askedAt(a, number);
    a.answeredAt = now;
    a.oldestOut = number + 1;
    if (out(a) > 0) return true;
    // Keys sent after the latest question still want an answer of their own.
    if (a.pressedSince) {
        sendPing(d, now);
    } else {
        listen(d, false);
    }
    return true;
}

void stopAskingFocusClient(Display* d) { forgetQuestions(d); }

double answeredUpTo() { return asking().answeredUpTo; }

double answeredAt() { return asking().answeredAt; }

void forgetFocusClient() {
    Asking& a = asking();
    forgetQuestions(nullptr); // the connection that listened is gone
    a.window = None;
    a.answers = false;
    a.answeredUpTo = never;
    a.answeredAt = never;
}

} // namespace kestrum::x11
