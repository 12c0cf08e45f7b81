// The one connection to the compositor, with what it offers: the seat, the
// outputs that make up the layout, the two device managers and the screen
// capture manager. The devices are made once per connection and kept: a
// compositor may lose the first keys of a keyboard that has just appeared,
// and one that runs X clients has been seen to crash when the seat's only
// pointer came and went repeatedly. A connection the compositor closed or
// broke is dropped at the next check, and a new one is made, so that the
// agent answers "err accessibility" while the compositor is gone and goes on
// once it is back. A compositor that leaves a request unanswered for the
// time allowed (stopped, or hung) counts as gone until it answers; the
// connection is then made anew. Why the compositor cannot be driven is said
// on standard error when asked for (KESTRUM_DEBUG=1).
#include "platform/diagnostics.h"
#include "platform/linux/sockets.h"
#include "platform/posix/posix.h"
#include "platform/wayland/wayland.h"

#include <virtual-keyboard-unstable-v1-client.h>
#include <wayland-client.h>
#include <wlr-virtual-pointer-unstable-v1-client.h>
#include <xdg-output-unstable-v1-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace kestrum::wayland {
namespace {

struct Output {
    std::uint32_t name = 0; // the registry's name for the global
    wl_output* output = nullptr;
    zxdg_output_v1* logical = nullptr;
    Box box;              // the logical box, once the compositor told it
    bool placed = false;
    std::int32_t modeWidth = 0, modeHeight = 0, scale = 1, transform = 0;
};

struct Connection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    std::uint32_t seatCapabilities = 0;
    zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
    zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
    zxdg_output_manager_v1* outputManager = nullptr;
    bool screenCapture = false;
    std::vector<std::unique_ptr<Output>> outputs;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    bool ready = false;
    wl_keyboard* seatKeyboard = nullptr; // kept, to hear of the seat's layouts
    std::string seatKeymap;
    bool outOfMemory = false;       // a listener could not keep what it was told
    std::string place;              // the socket's path, for explanations
    wl_callback* awaited = nullptr; // a sync the compositor has not answered
    bool answered = false;          // the awaited sync's answer came
};

Connection& current() {
    static Connection connection;
    return connection;
}

// libwayland reports protocol errors and broken connections on standard
// error; here they are only read from the display's error state.
void quiet(const char*, va_list) {}

// --- outputs ---

void geometry(void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
              std::int32_t, const char*, const char*, std::int32_t transform) {
    static_cast<Output*>(data)->transform = transform;
}

void mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
          std::int32_t) {
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    auto* output = static_cast<Output*>(data);
    output->modeWidth = width;
    output->modeHeight = height;
}

void outputDone(void*, wl_output*) {}

void scale(void* data, wl_output*, std::int32_t factor) {
    static_cast<Output*>(data)->scale = factor > 0 ? factor : 1;
}

void outputName(void*, wl_output*, const char*) {}

const wl_output_listener outputListener{geometry, mode, outputDone, scale, outputName, outputName};

void logicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto* output = static_cast<Output*>(data);
    output->box.x = x;
    output->box.y = y;
}

void logicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
    auto* output = static_cast<Output*>(data);
    output->box.width = width;
    output->box.height = height;
    output->placed = true;
}

void logicalDone(void*, zxdg_output_v1*) {}

void logicalName(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener logicalListener{logicalPosition, logicalSize, logicalDone,
                                              logicalName, logicalName};

void describeLogically(Output& output) {
    Connection& c = current();
    if (c.outputManager == nullptr || output.logical != nullptr) return;
    output.logical = zxdg_output_manager_v1_get_xdg_output(c.outputManager, output.output);
    zxdg_output_v1_add_listener(output.logical, &logicalListener, &output);
}

// Without the logical description an output is taken to sit at the origin,
// its mode divided by its scale and turned as it is turned.
Box boxOf(const Output& output) {
    if (output.placed) return output.box;
    const bool turned = output.transform % 2 == 1;
    const std::int32_t width = (turned ? output.modeHeight : output.modeWidth) / output.scale;
    const std::int32_t height = (turned ? output.modeWidth : output.modeHeight) / output.scale;
    return {0, 0, width, height};
}

void destroyOutput(Output& output) {
    if (output.logical != nullptr) zxdg_output_v1_destroy(output.logical);
    wl_output_destroy(output.output);
}

// --- the seat, and its keymap when it has a keyboard ---

void listenToSeatKeyboard();

void capabilities(void*, wl_seat*, std::uint32_t capabilities) {
    current().seatCapabilities = capabilities;
    listenToSeatKeyboard();
}

void seatName(void*, wl_seat*, const char*) {}

const wl_seat_listener seatListener{capabilities, seatName};

// Every keymap the seat takes up: the first is the layout the keyboard
// starts with, later ones the layouts it follows.
void keymap(void*, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            const auto* text = static_cast<const char*>(mapped);
            // A layout there is no memory to keep is not followed.
            try {
                current().seatKeymap.assign(text, strnlen(text, size));
                noteSeatKeymap(current().seatKeymap);
            } catch (const std::bad_alloc&) {
                current().outOfMemory = true;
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

// --- answers within the time allowed ---

enum class Answer { answered, silent, broken };

void syncDone(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }

const wl_callback_listener syncListener{syncDone};

// Reads and handles what the compositor has sent, waiting for it until the
// deadline unless `done` is already true. False when nothing came in time or
// the connection broke.
bool readBy(wl_display* display, double deadline, const bool& done) {
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) return false;
    }
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        return false;
    }
    if (done || !linuxdesk::readableBy(wl_display_get_fd(display), deadline)) {
        wl_display_cancel_read(display);
        return done;
    }
    return wl_display_read_events(display) >= 0 && wl_display_dispatch_pending(display) >= 0;
}

// Waits until the compositor has handled every request sent so far. One
// that lets the deadline pass leaves the connection awaiting its answer.
Answer settle(double deadline) {
    Connection& c = current();
    if (c.awaited == nullptr) {
        c.answered = false;
        c.awaited = wl_display_sync(c.display);
        wl_callback_add_listener(c.awaited, &syncListener, &c.answered);
    }
    while (!c.answered && readBy(c.display, deadline, c.answered)) {
    }
    if (wl_display_get_error(c.display) != 0) return Answer::broken;
    if (!c.answered) return Answer::silent;
    wl_callback_destroy(c.awaited);
    c.awaited = nullptr;
    return Answer::answered;
}

// The layout of the seat's keyboard, which the compositor sends to every
// client that asks for the keyboard, and again whenever it changes. A seat
// may have no keyboard until the agent's own appears.
void listenToSeatKeyboard() {
    Connection& c = current();
    if (c.seat == nullptr || c.seatKeyboard != nullptr) return;
    if (!(c.seatCapabilities & WL_SEAT_CAPABILITY_KEYBOARD)) return;
    c.seatKeyboard = wl_seat_get_keyboard(c.seat);
    wl_keyboard_add_listener(c.seatKeyboard, &keyboardListener, nullptr);
}

void stopListening(wl_keyboard* keyboard) {
    if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
        wl_keyboard_release(keyboard);
    } else {
        wl_keyboard_destroy(keyboard);
    }
}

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
        c.seat = bind<wl_seat>(registry, name, &wl_seat_interface, version, 3);
        wl_seat_add_listener(c.seat, &seatListener, nullptr);
    } else if (offered == wl_output_interface.name) {
        // Nothing is bound for an output there is no memory to keep.
        try {
            c.outputs.reserve(c.outputs.size() + 1);
            auto output = std::make_unique<Output>();
            output->name = name;
            output->output = bind<wl_output>(registry, name, &wl_output_interface, version, 2);
            wl_output_add_listener(output->output, &outputListener, output.get());
            describeLogically(*output);
            c.outputs.push_back(std::move(output));
        } catch (const std::bad_alloc&) {
            c.outOfMemory = true;
        }
    } else if (offered == zxdg_output_manager_v1_interface.name) {
        c.outputManager =
            bind<zxdg_output_manager_v1>(registry, name, &zxdg_output_manager_v1_interface, version, 2);
        for (auto& output : c.outputs) describeLogically(*output);
    } else if (offered == zwp_virtual_keyboard_manager_v1_interface.name) {
        c.keyboardManager = bind<zwp_virtual_keyboard_manager_v1>(
            registry, name, &zwp_virtual_keyboard_manager_v1_interface, version, 1);
    } else if (offered == zwlr_virtual_pointer_manager_v1_interface.name) {
        c.pointerManager = bind<zwlr_virtual_pointer_manager_v1>(
            registry, name, &zwlr_virtual_pointer_manager_v1_interface, version, 1);
    } else if (offered == "zwlr_screencopy_manager_v1") {
        c.screenCapture = true; // only asked about, never used
    }
}

void globalRemove(void*, wl_registry*, std::uint32_t name) {
    std::vector<std::unique_ptr<Output>>& outputs = current().outputs;
    std::erase_if(outputs, [name](const std::unique_ptr<Output>& output) {
        if (output->name != name) return false;
        destroyOutput(*output);
        return true;
    });
}

const wl_registry_listener registryListener{global, globalRemove};

// --- the devices ---

Answer makeDevices(double deadline) {
    Connection& c = current();
    if (c.seat == nullptr || c.keyboardManager == nullptr || c.pointerManager == nullptr) {
        return Answer::answered;
    }
    c.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c.keyboardManager, c.seat);
    c.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(c.pointerManager, c.seat);
    if (!startKeyboard(c.keyboard, c.seatKeymap)) {
        platform::explain("no keymap for the virtual keyboard: xkbcommon could not make one");
        return Answer::answered;
    }
    // A compositor that refuses the devices says so with a protocol error.
    const Answer answer = settle(deadline);
    c.ready = answer == Answer::answered;
    return answer;
}

// The globals, what they tell of themselves (seat, outputs), the seat's
// keymap and the devices, each waited for until the same deadline.
Answer setUp(double deadline) {
    for (int step = 0; step < 3; ++step) {
        const Answer answer = settle(deadline);
        if (answer != Answer::answered) return answer;
    }
    if (current().outOfMemory) throw std::bad_alloc();
    return makeDevices(deadline);
}

void explainSilence() {
    platform::explain(linuxdesk::notAnswering("the compositor at " + current().place));
}

void explainBreak() {
    const Connection& c = current();
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t code = wl_display_get_protocol_error(c.display, &interface, &id);
    if (interface != nullptr) {
        platform::explain("the compositor at " + c.place + " refused a request: error " +
                          std::to_string(code) + " on " + interface->name);
    } else {
        platform::explain("the connection to the compositor at " + c.place + " broke: " +
                          std::strerror(wl_display_get_error(c.display)));
    }
}

void disconnect() {
    Connection& c = current();
    forgetKeyboard();
    if (c.awaited != nullptr) wl_callback_destroy(c.awaited);
    if (c.seatKeyboard != nullptr) stopListening(c.seatKeyboard);
    if (c.keyboard != nullptr) zwp_virtual_keyboard_v1_destroy(c.keyboard);
    if (c.pointer != nullptr) zwlr_virtual_pointer_v1_destroy(c.pointer);
    if (c.keyboardManager != nullptr) zwp_virtual_keyboard_manager_v1_destroy(c.keyboardManager);
    if (c.pointerManager != nullptr) zwlr_virtual_pointer_manager_v1_destroy(c.pointerManager);
    for (auto& output : c.outputs) destroyOutput(*output);
    if (c.outputManager != nullptr) zxdg_output_manager_v1_destroy(c.outputManager);
    if (c.seat != nullptr) wl_seat_destroy(c.seat);
    if (c.registry != nullptr) wl_registry_destroy(c.registry);
    wl_display_disconnect(c.display);
    c = Connection{};
}

// Reads and handles whatever the compositor has sent, without waiting. A
// compositor that has gone leaves the socket readable at its end, and the
// read marks the display broken.
void readWithoutBlocking(wl_display* display) {
    const bool nothingAwaited = false;
    readBy(display, 0, nothingAwaited);
    wl_display_dispatch_pending(display);
}

// The compositor's socket, as libwayland finds it: WAYLAND_DISPLAY, or
// "wayland-0", in XDG_RUNTIME_DIR unless it is a path of its own. Empty
// when it names none.
std::string socketPath() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const std::string display = name != nullptr && *name != '\0' ? name : "wayland-0";
    if (display.front() == '/') return display;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        platform::explain("WAYLAND_DISPLAY=" + display +
                          " names a socket in XDG_RUNTIME_DIR, which is not set");
        return {};
    }
    return std::string(runtime) + "/" + display;
}

// A new connection, the socket connected within the time allowed; null,
// said why, when none can be had. WAYLAND_SOCKET hands over one already made.
wl_display* openDisplay(double deadline) {
    Connection& c = current();
    const char* handed = std::getenv("WAYLAND_SOCKET");
    if (handed != nullptr && *handed != '\0') {
        c.place = "WAYLAND_SOCKET=" + std::string(handed);
        wl_display* display = wl_display_connect(nullptr);
        if (display == nullptr) platform::explain("no compositor at " + c.place);
        return display;
    }
    c.place = socketPath();
    if (c.place.empty()) return nullptr;
    const int fd = linuxdesk::connectUnixBy(c.place, deadline);
    if (fd < 0) {
        const int failure = errno;
        if (failure == ENOENT) {
            platform::explain("no Wayland socket at " + c.place);
        } else if (failure == ECONNREFUSED) {
            platform::explain("no compositor listens at " + c.place + " (a stale socket)");
        } else if (failure == ETIMEDOUT) {
            explainSilence();
        } else {
            platform::explain("cannot connect to " + c.place + ": " + std::strerror(failure));
        }
        return nullptr;
    }
    return wl_display_connect_to_fd(fd); // which closes it, should it fail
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
    const double deadline = linuxdesk::answerDeadline();
    c.display = openDisplay(deadline);
    if (c.display == nullptr) return false;
    // Memory that runs out half-way leaves no half-made connection behind,
    // which would never be made whole: the next command connects afresh.
    try {
        c.registry = wl_display_get_registry(c.display);
        wl_registry_add_listener(c.registry, &registryListener, nullptr);
        switch (setUp(deadline)) {
        case Answer::answered: break;
        case Answer::silent: explainSilence(); break;
        case Answer::broken: explainBreak(); break;
        }
    } catch (const std::bad_alloc&) {
        disconnect();
        throw;
    }
    return true;
}

// A connection whose compositor has answered at last is made anew: its
// set-up was cut short, or the requests of a command went unanswered. A
// compositor may offer its seat or the managers only later (phoc makes its
// seat with the first input device): the devices are made as soon as
// everything is there, so that a running agent and a new one agree.
bool reconnect() {
    Connection& c = current();
    if (c.display != nullptr && wl_display_get_error(c.display) == 0) {
        readWithoutBlocking(c.display);
        if (c.awaited != nullptr && c.answered) disconnect();
    }
    if (c.display != nullptr && wl_display_get_error(c.display) != 0) {
        if (c.ready) explainBreak();
        disconnect();
    }
    if (!connect()) return false;
    if (c.keyboard == nullptr && c.awaited == nullptr && c.seat != nullptr &&
        c.keyboardManager != nullptr && c.pointerManager != nullptr) {
        const double deadline = linuxdesk::answerDeadline();
        Answer answer = settle(deadline); // what the new seat tells of itself
        if (answer == Answer::answered) answer = makeDevices(deadline);
        if (answer == Answer::silent) explainSilence();
        if (answer == Answer::broken) explainBreak();
    }
    return true;
}

// Asked when the devices are not ready, by the desktop whose devices they
// are (another desktop may be chosen for a compositor without them): one
// line, the same for as long as the reason stands, so that it is said once.
void explainUnready() {
    const Connection& c = current();
    if (c.display == nullptr || c.ready || c.awaited != nullptr) return;
    const std::string compositor = "the compositor at " + c.place;
    if (c.seat == nullptr) {
        platform::explain(compositor + " offers no seat");
    } else if (c.keyboardManager == nullptr && c.pointerManager == nullptr) {
        platform::explain(compositor + " offers neither zwp_virtual_keyboard_manager_v1 nor "
                                       "zwlr_virtual_pointer_manager_v1 (no virtual devices)");
    } else if (c.keyboardManager == nullptr) {
        platform::explain(compositor + " offers no zwp_virtual_keyboard_manager_v1");
    } else if (c.pointerManager == nullptr) {
        platform::explain(compositor + " offers no zwlr_virtual_pointer_manager_v1");
    }
}

bool devicesReady() {
    const Connection& c = current();
    return c.display != nullptr && c.ready && c.awaited == nullptr &&
           wl_display_get_error(c.display) == 0;
}

bool offersScreenCapture() {
    const Connection& c = current();
    return c.display != nullptr && c.awaited == nullptr && c.screenCapture;
}

zwp_virtual_keyboard_v1* keyboard() { return devicesReady() ? current().keyboard : nullptr; }

zwlr_virtual_pointer_v1* pointer() { return devicesReady() ? current().pointer : nullptr; }

bool roundTrip() {
    Connection& c = current();
    if (c.display == nullptr || c.awaited != nullptr) return false;
    const Answer answer = settle(linuxdesk::answerDeadline());
    if (answer == Answer::silent) explainSilence();
    return answer == Answer::answered;
}

Box layoutBox() {
    Box layout;
    for (const auto& output : current().outputs) layout = unite(layout, boxOf(*output));
    return layout;
}

Box unite(Box a, Box b) {
    if (a.width <= 0 || a.height <= 0) return b;
    if (b.width <= 0 || b.height <= 0) return a;
    const std::int64_t left = std::min(a.x, b.x);
    const std::int64_t top = std::min(a.y, b.y);
    const std::int64_t right = std::max(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
    const std::int64_t bottom = std::max(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
    return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
            static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top)};
}

std::uint32_t timestamp() {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(posix::monotonicNow() * 1000.0));
}

} // namespace kestrum::wayland
