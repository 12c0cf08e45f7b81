// The one connection to KWin, with what it offers this process: the seat and
// its keyboard's keymap, the fake input, the lock states and the clipboard's
// data control. KWin offers its fake input and its lock states only to the
// programs it trusts (a .desktop file naming the executable, or a session
// started without permission checks), and decides that when the registry is
// first asked. A connection KWin closed or broke is dropped at the next
// check, and a new one is made, so that the agent answers "err
// accessibility" while KWin is gone and goes on once it is back.
#include "platform/kde/devices.h"
#include "platform/kde/kde.h"
#include "platform/linux/descriptors.h"
#include "platform/posix/posix.h"

#include <fake-input-client.h>
#include <keystate-client.h>
#include <wayland-client.h>
#include <wlr-data-control-unstable-v1-client.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kestrum::kde {
namespace {

struct Connection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    std::uint32_t seatCapabilities = 0;
    wl_keyboard* keyboard = nullptr;
    org_kde_kwin_fake_input* fakeInput = nullptr;
    org_kde_kwin_keystate* keystate = nullptr;
    zwlr_data_control_manager_v1* dataControl = nullptr;
    bool kwin = false; // some global of KWin's own is offered
    bool screencast = false;
    LockState capsLock = LockState::unknown;
    LockState numLock = LockState::unknown;
};

Connection& current() {
    static Connection connection;
    return connection;
}

struct Keymap {
    std::string text;
    std::uint64_t serial = 0;
};

// Kept across connections: a new connection sends it again.
Keymap& keymapState() {
    static Keymap keymap;
    return keymap;
}

// libwayland reports protocol errors and broken connections on standard
// error; here they are only read from the display's error state.
void quiet(const char*, va_list) {}

// --- the seat, and its keyboard's keymap ---

void keymap(void*, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            const auto* text = static_cast<const char*>(mapped);
            Keymap& k = keymapState();
            // Nothing may be thrown through libwayland: a keymap there is no
            // memory for leaves the one before it.
            try {
                k.text.assign(text, strnlen(text, size));
                ++k.serial;
            } catch (const std::bad_alloc&) {
            }
            munmap(mapped, size);
        }
    }
    close(fd);
}

void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t) {}
void repeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

const wl_keyboard_listener keyboardListener{keymap, enter, leave, key, modifiers, repeatInfo};

// The keyboard stays for the connection's life: a layout the user changes
// arrives on it as a new keymap.
void capabilities(void*, wl_seat* seat, std::uint32_t capabilities) {
    Connection& c = current();
    c.seatCapabilities = capabilities;
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && c.keyboard == nullptr) {
        c.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(c.keyboard, &keyboardListener, nullptr);
    }
}

void seatName(void*, wl_seat*, const char*) {}

const wl_seat_listener seatListener{capabilities, seatName};

// --- the lock states ---

void stateChanged(void*, org_kde_kwin_keystate*, std::uint32_t key, std::uint32_t state) {
    Connection& c = current();
    const LockState lock = state == ORG_KDE_KWIN_KEYSTATE_STATE_LOCKED ? LockState::locked
                                                                       : LockState::unlocked;
    if (key == ORG_KDE_KWIN_KEYSTATE_KEY_CAPSLOCK) c.capsLock = lock;
    if (key == ORG_KDE_KWIN_KEYSTATE_KEY_NUMLOCK) c.numLock = lock;
}

const org_kde_kwin_keystate_listener keystateListener{stateChanged};

// --- the registry ---

template <typename T>
T* bind(wl_registry* registry, std::uint32_t name, const wl_interface* interface,
        std::uint32_t offered, std::uint32_t wanted) {
    return static_cast<T*>(wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
}

void global(void*, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
    Connection& c = current();
    const std::string_view offered = interface;
    if (offered == wl_seat_interface.name && c.seat == nullptr) {
        c.seat = bind<wl_seat>(registry, name, &wl_seat_interface, version, 5);
        wl_seat_add_listener(c.seat, &seatListener, nullptr);
    } else if (offered == org_kde_kwin_fake_input_interface.name && c.fakeInput == nullptr) {
        c.fakeInput = bind<org_kde_kwin_fake_input>(registry, name,
                                                    &org_kde_kwin_fake_input_interface, version, 4);
    } else if (offered == org_kde_kwin_keystate_interface.name && c.keystate == nullptr) {
        c.keystate = bind<org_kde_kwin_keystate>(registry, name, &org_kde_kwin_keystate_interface,
                                                 version, 1);
        org_kde_kwin_keystate_add_listener(c.keystate, &keystateListener, nullptr);
        org_kde_kwin_keystate_fetchStates(c.keystate);
    } else if (offered == zwlr_data_control_manager_v1_interface.name && c.dataControl == nullptr) {
        c.dataControl = bind<zwlr_data_control_manager_v1>(
            registry, name, &zwlr_data_control_manager_v1_interface, version, 2);
    } else if (offered == "zkde_screencast_unstable_v1") {
        c.screencast = true; // only asked about, never used
    }
    if (offered.starts_with("org_kde_") || offered.starts_with("kde_")) c.kwin = true;
}

void globalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener{global, globalRemove};

void disconnect() {
    Connection& c = current();
    forgetClipboard();
    forgetKeyboard();
    if (c.keyboard != nullptr) wl_keyboard_destroy(c.keyboard);
    // The fake input has no destructor of its own in the version bound.
    if (c.fakeInput != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(c.fakeInput));
    if (c.keystate != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(c.keystate));
    if (c.dataControl != nullptr) zwlr_data_control_manager_v1_destroy(c.dataControl);
    if (c.seat != nullptr) wl_seat_destroy(c.seat);
    if (c.registry != nullptr) wl_registry_destroy(c.registry);
    wl_display_disconnect(c.display);
    c = Connection{};
}

// Reads and handles whatever the compositor has sent, waiting at most the
// milliseconds given for the first of it, and then all that is there. A
// compositor that has gone leaves the socket readable at its end, after the
// last events it sent as it went, and the read of that end marks the
// display broken.
void readFor(wl_display* display, int milliseconds) {
    for (int wait = milliseconds;; wait = 0) {
        while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
        wl_display_flush(display);
        pollfd ready{wl_display_get_fd(display), POLLIN, 0};
        if (poll(&ready, 1, wait) <= 0) {
            wl_display_cancel_read(display);
            break;
        }
        if (wl_display_read_events(display) != 0) break;
    }
    wl_display_dispatch_pending(display);
}

bool broken() {
    const Connection& c = current();
    return c.display == nullptr || wl_display_get_error(c.display) != 0;
}

} // namespace

bool connect() {
    Connection& c = current();
    if (c.display != nullptr) return true;
    wl_log_set_handler_client(quiet);
    // With WAYLAND_DEBUG set, libwayland would trace every message on
    // standard error, which is not its to write on; it reads the variable as
    // it connects.
    unsetenv("WAYLAND_DEBUG");
    c.display = wl_display_connect(nullptr); // WAYLAND_DISPLAY or WAYLAND_SOCKET names it
    if (c.display == nullptr) return false;
    c.registry = wl_display_get_registry(c.display);
    wl_registry_add_listener(c.registry, &registryListener, nullptr);
    // The globals, then what they tell of themselves: the seat's keyboard,
    // then its keymap and the lock states.
    for (int i = 0; i < 3; ++i) wl_display_roundtrip(c.display);
    // Fake input is ignored until the client says who it is; KWin grants it
    // to every client it offered the interface to.
    if (c.fakeInput != nullptr) {
        org_kde_kwin_fake_input_authenticate(c.fakeInput, "kestrum",
                                             "drives the desktop for the program that started it");
        wl_display_roundtrip(c.display);
    }
    return true;
}

bool reconnect() {
    Connection& c = current();
    if (!broken()) readFor(c.display, 0);
    if (c.display != nullptr && broken()) disconnect();
    return connect();
}

bool probe() {
    if (!connect()) return false;
    if (current().fakeInput != nullptr || devices().usable()) return true;
    disconnect();
    return false;
}

bool isKwin() { return !broken() && current().kwin; }

pid_t compositorProcess() {
    return broken() ? 0 : linuxdesk::peerProcess(wl_display_get_fd(current().display));
}

bool offersScreencast() { return !broken() && current().screencast; }

std::string_view whyNoInput() {
    if (broken()) return "no Wayland compositor answers where WAYLAND_DISPLAY or WAYLAND_SOCKET points";
    if (&devices() != &fakeInputDevices()) {
        return "KWin's emulated-input server lets this program use no keyboard and absolute pointer";
    }
    if (current().fakeInput != nullptr) return {};
    if (!current().kwin) return "the compositor is not KWin: it offers no fake input";
    return "KWin does not offer its fake input to this program: a .desktop file whose Exec is this "
           "executable's path, with X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input, authorises it";
}

wl_display* display() { return broken() ? nullptr : current().display; }
wl_seat* seat() { return broken() ? nullptr : current().seat; }
org_kde_kwin_fake_input* fakeInput() { return broken() ? nullptr : current().fakeInput; }
zwlr_data_control_manager_v1* dataControl() {
    return broken() ? nullptr : current().dataControl;
}

const std::string& seatKeymap() { return keymapState().text; }
std::uint64_t keymapSerial() { return keymapState().serial; }

LockState lockState(Lock lock) {
    if (broken()) return LockState::unknown;
    return lock == Lock::capsLock ? current().capsLock : current().numLock;
}

bool roundTrip() { return !broken() && wl_display_roundtrip(current().display) >= 0; }

void flush() {
    if (!broken()) wl_display_flush(current().display);
}

bool dispatchFor(double seconds) {
    if (broken()) return false;
    const int milliseconds = static_cast<int>(std::ceil(std::clamp(seconds, 0.0, 60.0) * 1000));
    readFor(current().display, milliseconds);
    return !broken();
}

int connectionDescriptor() { return broken() ? -1 : wl_display_get_fd(current().display); }

std::uint32_t timestamp() {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(posix::monotonicNow() * 1000.0));
}

} // namespace kestrum::kde
