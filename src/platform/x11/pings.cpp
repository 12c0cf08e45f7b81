// Asking the client that has the keyboard focus when it has handled the keys
// sent to it. Window managers ask whether a client still responds with a
// ping (_NET_WM_PING in its WM_PROTOCOLS); the client answers by sending the
// message back to the root window once it has handled every event before
// it, key presses included. GTK and Qt list the ping and answer. Tk answers
// it without listing it, and is asked too once known for Tk; no other client
// is: xterm, as many Xt clients, takes any WM_PROTOCOLS message for
// WM_DELETE_WINDOW and closes. A client not asked, or that never answered,
// is judged by time instead.
#include "platform/x11/x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdlib>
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
    bool lists = false;   // its WM_PROTOCOLS name the ping
    bool asked = false;   // it lists it, or is Tk
    bool answers = false; // it lists it, or has answered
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
Window clientWindow(Display* d, Window window, bool& lists) {
    Asking& a = asking();
    const Window root = DefaultRootWindow(d);
    for (int depth = 0; depth < 32 && window != None && window != root; ++depth) {
        Atom* atoms = nullptr;
        int count = 0;
        if (XGetWMProtocols(d, window, &atoms, &count) && count > 0) {
            lists = false;
            for (int i = 0; i < count; ++i) lists = lists || atoms[i] == a.ping;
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

// Every Tk application registers its interpreter on the root window for
// Tk's `send`: "InterpRegistry" holds, for each, the id (in hex) of a window
// of its own and the interpreter's name, each entry ended by a NUL. A window
// is Tk's when its id has the resource-id base of one of those: a client's
// ids share the bits outside the mask the server gives every client.
bool isTk(Display* d, Window window) {
    const Atom registry = XInternAtom(d, "InterpRegistry", True);
    if (registry == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), registry, 0, 1L << 16, False, XA_STRING,
                           &type, &format, &count, &after, &data) != Success) {
        return false;
    }
    // The server's resource-id mask, which Xlib keeps where Xlib.h names it
    // private4 (Xlibint.h: resource_mask).
    const XID mask = reinterpret_cast<_XPrivDisplay>(d)->private4;
    bool found = false;
    const char* entry = reinterpret_cast<const char*>(data);
    const char* const end = entry + (format == 8 ? count : 0);
    while (data != nullptr && entry < end && !found) {
        const char* next = entry;
        while (next < end && *next != '\0') ++next;
        char* parsed = nullptr;
        const unsigned long id = std::strtoul(entry, &parsed, 16);
        found = parsed != entry && parsed <= next && id != 0 && (id & ~mask) == (window & ~mask);
        entry = next + 1;
    }
    if (data) XFree(data);
    return found;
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
    bool lists = false;
    const Window window = focus == PointerRoot ? None : clientWindow(d, focus, lists);
    if (window == a.window && lists == a.lists) return false;
    forgetQuestions(d);
    a.window = window;
    a.lists = lists && window != None;
    a.asked = a.lists || (window != None && isTk(d, window));
    a.answers = a.lists;
    a.answeredUpTo = never;
    a.answeredAt = never;
    return true;
}

bool focusClientAnswers() { return asking().answers; }

void askFocusClient(Display* d, double now) {
    Asking& a = asking();
    if (!a.asked) return;
    // One not yet known to answer is asked once, until it does.
    const bool more = a.answers && out(a) < mostOut && now - askedAt(a, a.next - 1) >= askEvery;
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
    a.answers = true;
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
    a.lists = false;
    a.asked = false;
    a.answers = false;
    a.answeredUpTo = never;
    a.answeredAt = never;
}

} // namespace kestrum::x11
