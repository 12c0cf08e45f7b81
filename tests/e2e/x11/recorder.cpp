#include "e2e/x11/recorder.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

#include <poll.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <sstream>

namespace kestrum::e2e {
namespace {

void loadKeymap(Recorder& r) {
    if (r.keymap) XkbFreeKeyboard(r.keymap, XkbAllComponentsMask, True);
    r.keymap = XkbGetMap(r.display, XkbAllClientInfoMask, XkbUseCoreKbd);
}

KeySym translate(Recorder& r, const Input& input) {
    if (r.stale) {
        loadKeymap(r);
        r.stale = false;
    }
    KeySym keysym = NoSymbol;
    unsigned consumed = 0;
    if (!r.keymap) return NoSymbol;
    const unsigned state = (input.modifiers & 0xFF) | (static_cast<unsigned>(input.group) << 13);
    XkbTranslateKeyCode(r.keymap, static_cast<KeyCode>(input.detail), state, &consumed, &keysym);
    return keysym;
}

Kind kindOf(int evtype) {
    switch (evtype) {
    case XI_ButtonPress: return Kind::buttonDown;
    case XI_ButtonRelease: return Kind::buttonUp;
    case XI_KeyPress: return Kind::keyDown;
    case XI_KeyRelease: return Kind::keyUp;
    default: return Kind::motion;
    }
}

bool isKey(const Input& input) { return input.kind == Kind::keyDown || input.kind == Kind::keyUp; }

// An event as read off the connection, waiting to be handled.
struct Read {
    bool notice = false; // of a keymap change
    Input input;
    double at = 0; // monotonic seconds when it was read
};

Input inputOf(const XIDeviceEvent& device) {
    Input input;
    input.kind = kindOf(device.evtype);
    input.x = static_cast<int>(device.root_x);
    input.y = static_cast<int>(device.root_y);
    input.detail = device.detail;
    input.window = device.child; // selected on the root, so its child is a top-level window
    input.modifiers = static_cast<unsigned>(device.mods.effective);
    input.shift = (input.modifiers & ShiftMask) != 0;
    input.group = device.group.effective;
    for (int button = 1; button < 8 * device.buttons.mask_len && button < 32; ++button) {
        if (XIMaskIsSet(device.buttons.mask, button)) input.buttons |= 1u << button;
    }
    input.time = device.time;
    return input;
}

// Reads every event that has arrived, stamping each with the time it came.
void readArrived(Recorder& r, int opcode, std::deque<Read>& queue) {
    while (XPending(r.display) > 0) {
        XEvent event;
        XNextEvent(r.display, &event);
        Read read;
        read.at = monotonicSeconds();
        if (event.type == MappingNotify || event.type == r.xkbEventBase) {
            read.notice = true;
            queue.push_back(read);
            continue;
        }
        if (event.type != GenericEvent || event.xcookie.extension != opcode) continue;
        if (!XGetEventData(r.display, &event.xcookie)) continue;
        read.input = inputOf(*static_cast<XIDeviceEvent*>(event.xcookie.data));
        XFreeEventData(r.display, &event.xcookie);
        queue.push_back(read);
    }
}

// When the event at the front may be handled: a key that needs a fresh
// keymap waits for the client's delay after it was read.
double readyAt(const Recorder& r, const Read& read) {
    return !read.notice && isKey(read.input) && r.stale ? read.at + r.lookupDelay : 0;
}

// A notice only marks the keymap stale; it is fetched when the next key is
// translated, as Xlib does.
void handle(Recorder& r, Read& read) {
    if (read.notice) {
        r.stale = true;
        return;
    }
    if (isKey(read.input)) read.input.keysym = translate(r, read.input);
    std::lock_guard guard(r.mutex);
    r.inputs.push_back(read.input);
}

// Reads all the time, so that every event is stamped when it arrives, and
// handles the events in order, each as soon as it may be.
void readUntilStopped(Recorder& r, int opcode) {
    pollfd ready{ConnectionNumber(r.display), POLLIN, 0};
    std::deque<Read> queue;
    for (;;) {
        const bool last = r.stopping;
        readArrived(r, opcode, queue);
        while (!queue.empty() && (last || readyAt(r, queue.front()) <= monotonicSeconds())) {
            const double wait = readyAt(r, queue.front()) - monotonicSeconds();
            if (wait > 0) poll(nullptr, 0, static_cast<int>(wait * 1000) + 1);
            handle(r, queue.front());
            queue.pop_front();
        }
        if (last) return;
        const double wait = queue.empty() ? 0.005 : readyAt(r, queue.front()) - monotonicSeconds();
        poll(&ready, 1, std::clamp(static_cast<int>(wait * 1000), 0, 5));
    }
}

} // namespace

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool startRecording(Recorder& r) {
    r.display = XOpenDisplay(nullptr);
    if (!r.display) return false;
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 0;
    if (!XQueryExtension(r.display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(r.display, &major, &minor) != Success) {
        XCloseDisplay(r.display);
        r.display = nullptr;
        return false;
    }
    // As an XKB client it hears of keymap changes only when it asks.
    int xkbOpcode = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (XkbQueryExtension(r.display, &xkbOpcode, &r.xkbEventBase, &error, &major, &minor)) {
        XkbSelectEvents(r.display, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    }
    loadKeymap(r);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : {XI_Motion, XI_ButtonPress, XI_ButtonRelease, XI_KeyPress, XI_KeyRelease}) {
        XISetMask(bits, type);
    }
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(r.display, DefaultRootWindow(r.display), &mask, 1);
    XSync(r.display, False);
    r.reader = std::thread(readUntilStopped, std::ref(r), opcode);
    return true;
}

std::vector<Input> stopRecording(Recorder& r) {
    if (!r.display) return {};
    // A round trip of the recorder's own, made by a second connection so as
    // not to race the reader: once it returns, the server has processed
    // everything sent before; then the reader gets time to drain.
    if (Display* other = XOpenDisplay(nullptr)) {
        XSync(other, False);
        XCloseDisplay(other);
    }
    timespec pause{0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    r.stopping = true;
    r.reader.join();
    if (r.keymap) XkbFreeKeyboard(r.keymap, XkbAllComponentsMask, True);
    r.keymap = nullptr;
    XCloseDisplay(r.display);
    r.display = nullptr;
    return r.inputs;
}

std::vector<KeySym> Keymap::row(int code) const {
    const auto at = static_cast<std::size_t>((code - minCode) * perCode);
    if (code < minCode || perCode < 1 || at + static_cast<std::size_t>(perCode) > syms.size()) {
        return {};
    }
    return {syms[at], perCode > 1 ? syms[at + 1] : NoSymbol};
}

Keymap readKeymap(const char* name) {
    Keymap result;
    Display* d = XOpenDisplay(name);
    if (!d) return result;
    int maxCode = 0;
    XDisplayKeycodes(d, &result.minCode, &maxCode);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(result.minCode),
                                       maxCode - result.minCode + 1, &result.perCode);
    result.syms.assign(syms, syms + (maxCode - result.minCode + 1) * result.perCode);
    XFree(syms);
    XModifierKeymap* modifiers = XGetModifierMapping(d);
    result.modifiers.assign(modifiers->modifiermap,
                            modifiers->modifiermap + 8 * modifiers->max_keypermod);
    XFreeModifiermap(modifiers);
    XCloseDisplay(d);
    return result;
}

std::vector<int> heldKeycodes() {
    std::vector<int> held;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return held;
    char keys[32] = {};
    XQueryKeymap(d, keys);
    for (int code = 0; code < 256; ++code) {
        if (keys[code / 8] & (1 << (code % 8))) held.push_back(code);
    }
    XCloseDisplay(d);
    return held;
}

namespace {

struct PointerState {
    int x = 0, y = 0;
    unsigned mask = 0;
};

PointerState queryPointer(const char* name = nullptr) {
    PointerState state;
    Display* d = XOpenDisplay(name);
    if (!d) return state;
    Window root = 0, child = 0;
    int winX = 0, winY = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &state.x, &state.y, &winX, &winY,
                  &state.mask);
    XCloseDisplay(d);
    return state;
}

} // namespace

unsigned heldButtons() {
    return queryPointer().mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

std::pair<int, int> pointerPosition(const char* name) {
    const PointerState state = queryPointer(name);
    return {state.x, state.y};
}

std::pair<int, int> screenSize() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return {0, 0};
    const std::pair<int, int> size{DisplayWidth(d, DefaultScreen(d)),
                                   DisplayHeight(d, DefaultScreen(d))};
    XCloseDisplay(d);
    return size;
}

std::vector<Input> only(const std::vector<Input>& inputs, std::initializer_list<Kind> kinds) {
    std::vector<Input> kept;
    for (const Input& input : inputs) {
        if (std::find(kinds.begin(), kinds.end(), input.kind) != kinds.end()) kept.push_back(input);
    }
    return kept;
}

std::vector<KeySym> typedKeysyms(const std::vector<Input>& inputs) {
    std::vector<KeySym> typed;
    for (const Input& input : inputs) {
        if (input.kind == Kind::keyDown && !IsModifierKey(input.keysym)) {
            typed.push_back(input.keysym);
        }
    }
    return typed;
}

namespace {

// Xlib allocates the name of a Unicode keysym and never frees it, so those
// are named here.
std::string keysymName(KeySym keysym) {
    if ((keysym & 0xff000000) == 0x01000000) {
        std::ostringstream name;
        name << "U+" << std::hex << std::uppercase << (keysym & 0xffffff);
        return name.str();
    }
    const char* name = XKeysymToString(keysym);
    return name ? name : "?";
}

} // namespace

std::string describe(const std::vector<Input>& inputs) {
    static const char* names[] = {"motion", "down", "up", "key-down", "key-up"};
    std::ostringstream out;
    for (const Input& input : inputs) {
        out << names[static_cast<int>(input.kind)] << ' ' << input.detail << " (" << input.x << ','
            << input.y << ')';
        if (input.keysym != NoSymbol) out << ' ' << keysymName(input.keysym);
        out << '\n';
    }
    return out.str();
}

} // namespace kestrum::e2e
