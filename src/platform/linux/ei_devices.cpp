// The emulated-input client over libei. The server offers a seat; the agent
// binds the capabilities it sends with, and the server answers with devices
// (mutter and KWin make one keyboard and one or more pointers of them),
// each usable once resumed and once the agent has started emulating on it.
// Every wait is bounded and polls the connection's descriptor.
#include "platform/linux/ei_devices.h"
#include "platform/diagnostics.h"

#include <libei.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>

namespace kestrum::linuxdesk::ei {
namespace {

using platform::explain;

struct Device {
    ei_device* handle = nullptr;
    bool resumed = false;
};

constexpr std::size_t deviceRoom = 8;
constexpr std::size_t regionRoom = 16;
// A detent of a wheel, in the units of discrete scrolling.
constexpr std::int32_t detent = 120;

struct Connection {
    struct ei* context = nullptr;
    ei_seat* seat = nullptr;
    std::array<Device, deviceRoom> devices{};
    std::size_t deviceCount = 0;
    bool gone = false;
    std::uint32_t sequence = 0;
    std::string keymap;
    std::uint64_t keymapSerial = 0;
    ei_device* keymapSource = nullptr;
    std::array<Box, regionRoom> regions{};
    std::size_t regionCount = 0;
    struct ei_ping* ping = nullptr; // the ping awaited
    bool ponged = false;
};

Connection& current() {
    static Connection connection;
    return connection;
}

// --- libei's messages ---

// Called from within libei, through which no exception may pass: a line
// that cannot be had for want of memory is not said.
void logMessage(struct ei*, enum ei_log_priority, const char* message,
                struct ei_log_context*) noexcept {
    if (message == nullptr) return;
    try {
        std::string_view text = message;
        while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        std::string line = "libei: ";
        line += text;
        explain(line);
    } catch (...) {
    }
}

// --- devices ---

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Device* find(ei_device* handle) {
    Connection& c = current();
    for (std::size_t i = 0; i < c.deviceCount; ++i) {
        if (c.devices[i].handle == handle) return &c.devices[i];
    }
    return nullptr;
}

// The first resumed device with the capability; null when none.
ei_device* withCapability(enum ei_device_capability capability) {
    Connection& c = current();
    for (std::size_t i = 0; i < c.deviceCount; ++i) {
        const Device& d = c.devices[i];
        if (d.resumed && ei_device_has_capability(d.handle, capability)) return d.handle;
    }
    return nullptr;
}

// Buttons and the wheel go to the absolute pointer where it has them, so
// that they land where it moved.
ei_device* pointerWith(enum ei_device_capability capability) {
    ei_device* absolute = withCapability(EI_DEVICE_CAP_POINTER_ABSOLUTE);
    if (absolute != nullptr && ei_device_has_capability(absolute, capability)) return absolute;
    return withCapability(capability);
}

std::string readKeymap(ei_device* device) {
    ei_keymap* map = ei_device_keyboard_get_keymap(device);
    if (map == nullptr || ei_keymap_get_type(map) != EI_KEYMAP_TYPE_XKB) return {};
    const int fd = ei_keymap_get_fd(map);
    const std::size_t size = ei_keymap_get_size(map);
    if (fd < 0 || size == 0) return {};
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return {};
    const auto* text = static_cast<const char*>(mapped);
    std::string keymap(text, strnlen(text, size));
    munmap(mapped, size);
    return keymap;
}

// The regions of the absolute pointer, as boxes of the layout.
void readRegions(ei_device* device) {
    Connection& c = current();
    c.regionCount = 0;
    for (std::size_t i = 0; c.regionCount < regionRoom; ++i) {
        ei_region* region = ei_device_get_region(device, i);
        if (region == nullptr) break;
        c.regions[c.regionCount++] = Box{static_cast<std::int32_t>(ei_region_get_x(region)),
                                         static_cast<std::int32_t>(ei_region_get_y(region)),
                                         static_cast<std::int32_t>(ei_region_get_width(region)),
                                         static_cast<std::int32_t>(ei_region_get_height(region))};
    }
}

void added(ei_device* device) {
    Connection& c = current();
    if (c.deviceCount == deviceRoom || find(device) != nullptr) return;
    c.devices[c.deviceCount++] = Device{ei_device_ref(device), false};
    if (ei_device_has_capability(device, EI_DEVICE_CAP_KEYBOARD) && c.keymapSource == nullptr) {
        c.keymap = readKeymap(device);
        c.keymapSource = device;
        ++c.keymapSerial;
        if (c.keymap.empty()) explain("the emulated keyboard comes without a keymap");
    }
    if (ei_device_has_capability(device, EI_DEVICE_CAP_POINTER_ABSOLUTE)) readRegions(device);
}

void removed(ei_device* device) {
    Connection& c = current();
    Device* d = find(device);
    if (d == nullptr) return;
    if (c.keymapSource == device) {
        c.keymapSource = nullptr;
        c.keymap.clear();
        ++c.keymapSerial;
    }
    ei_device_unref(d->handle);
    *d = c.devices[--c.deviceCount];
    c.devices[c.deviceCount] = {};
}

void bindSeat(ei_seat* seat) {
    Connection& c = current();
    if (c.seat != nullptr) return;
    c.seat = ei_seat_ref(seat);
    ei_seat_bind_capabilities(seat, EI_DEVICE_CAP_KEYBOARD, EI_DEVICE_CAP_POINTER_ABSOLUTE,
                              EI_DEVICE_CAP_BUTTON, EI_DEVICE_CAP_SCROLL, nullptr);
}

void handle(ei_event* event) {
    Connection& c = current();
    ei_device* device = nullptr;
    switch (ei_event_get_type(event)) {
    case EI_EVENT_SEAT_ADDED: bindSeat(ei_event_get_seat(event)); break;
    case EI_EVENT_SEAT_REMOVED:
        if (ei_event_get_seat(event) == c.seat) {
            ei_seat_unref(c.seat);
            c.seat = nullptr;
        }
        break;
    case EI_EVENT_DEVICE_ADDED: added(ei_event_get_device(event)); break;
    case EI_EVENT_DEVICE_REMOVED: removed(ei_event_get_device(event)); break;
    case EI_EVENT_DEVICE_RESUMED:
        device = ei_event_get_device(event);
        if (Device* d = find(device)) {
            d->resumed = true;
            ei_device_start_emulating(device, ++c.sequence);
        }
        break;
    case EI_EVENT_DEVICE_PAUSED:
        if (Device* d = find(ei_event_get_device(event))) d->resumed = false;
        break;
    case EI_EVENT_PONG:
        if (ei_event_pong_get_ping(event) == c.ping) c.ponged = true;
        break;
    case EI_EVENT_DISCONNECT:
        c.gone = true;
        explain("the emulated-input server went away");
        break;
    default: break;
    }
}

// Handles what the server sent; with a positive wait, waits that long for
// something to arrive first. False once the server has gone away.
bool dispatch(double seconds) {
    Connection& c = current();
    if (c.context == nullptr || c.gone) return false;
    pollfd fd{ei_get_fd(c.context), POLLIN, 0};
    const int ready = poll(&fd, 1, seconds > 0 ? static_cast<int>(std::ceil(seconds * 1000)) : 0);
    if (ready > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fd.revents & POLLIN)) {
        c.gone = true;
        explain("the emulated-input server closed the connection");
        return false;
    }
    ei_dispatch(c.context);
    while (ei_event* event = ei_get_event(c.context)) {
        handle(event);
        ei_event_unref(event);
    }
    return !c.gone;
}

// Waits until the condition holds or the time is up; false when it does not
// hold then, or the server went away.
template <typename Condition>
bool waitFor(Condition condition, double seconds) {
    const double deadline = monotonicSeconds() + seconds;
    if (!dispatch(0)) return false;
    while (!condition()) {
        const double left = deadline - monotonicSeconds();
        if (left <= 0 || !dispatch(left)) return false;
    }
    return true;
}

bool frame(ei_device* device) {
    ei_device_frame(device, ei_now(current().context));
    return true;
}

} // namespace

bool connect(int fd, double seconds) {
    disconnect();
    Connection& c = current();
    c.context = ei_new_sender(nullptr);
    if (c.context == nullptr) {
        close(fd);
        return false;
    }
    ei_log_set_handler(c.context, logMessage);
    ei_configure_name(c.context, "kestrum");
    const int status = ei_setup_backend_fd(c.context, fd);
    if (status != 0) {
        explain(std::string("the emulated-input server refused the connection: ") +
                std::strerror(-status));
        disconnect();
        return false;
    }
    if (!waitFor([] { return usable(); }, seconds)) {
        explain("the emulated-input server offers no keyboard and absolute pointer");
        disconnect();
        return false;
    }
    return true;
}

void disconnect() {
    Connection& c = current();
    while (c.deviceCount > 0) {
        ei_device_unref(c.devices[--c.deviceCount].handle);
        c.devices[c.deviceCount] = {};
    }
    if (c.ping != nullptr) ei_ping_unref(c.ping);
    if (c.seat != nullptr) ei_seat_unref(c.seat);
    if (c.context != nullptr) {
        ei_disconnect(c.context);
        ei_unref(c.context);
    }
    // The next connection's keymap is a new one, whatever it says.
    const std::uint64_t serial = c.keymapSerial + 1;
    c = Connection{};
    c.keymapSerial = serial;
}

bool connected() { return dispatch(0); }

bool usable() {
    Connection& c = current();
    return c.context != nullptr && !c.gone && withCapability(EI_DEVICE_CAP_KEYBOARD) != nullptr &&
           withCapability(EI_DEVICE_CAP_POINTER_ABSOLUTE) != nullptr;
}

const std::string& keymap() { return current().keymap; }
std::uint64_t keymapSerial() { return current().keymapSerial; }

std::span<const Box> regions() {
    const Connection& c = current();
    return std::span(c.regions.data(), c.regionCount);
}

bool key(std::uint32_t evdev, bool down) {
    if (!connected()) return false;
    ei_device* keyboard = withCapability(EI_DEVICE_CAP_KEYBOARD);
    if (keyboard == nullptr) return false;
    ei_device_keyboard_key(keyboard, evdev, down);
    return frame(keyboard);
}

bool button(std::uint32_t evdev, bool down) {
    if (!connected()) return false;
    ei_device* pointer = pointerWith(EI_DEVICE_CAP_BUTTON);
    if (pointer == nullptr) return false;
    ei_device_button_button(pointer, evdev, down);
    return frame(pointer);
}

bool motion(platform::Point point) {
    if (!connected()) return false;
    ei_device* pointer = withCapability(EI_DEVICE_CAP_POINTER_ABSOLUTE);
    if (pointer == nullptr || std::isnan(point.x) || std::isnan(point.y)) return false;
    const std::span<const Box> boxes = regions();
    double x = 0, y = 0;
    if (boxes.empty()) {
        constexpr double limit = 1 << 30;
        x = std::round(std::clamp(point.x, -limit, limit));
        y = std::round(std::clamp(point.y, -limit, limit));
    } else {
        const std::optional<Placement> place = placeOnMonitors(point, boxes);
        if (!place) return false;
        x = boxes[place->monitor].x + place->x;
        y = boxes[place->monitor].y + place->y;
    }
    ei_device_pointer_motion_absolute(pointer, x, y);
    return frame(pointer);
}

bool wheel(bool horizontal, std::int32_t steps) {
    if (!connected()) return false;
    ei_device* pointer = pointerWith(EI_DEVICE_CAP_SCROLL);
    if (pointer == nullptr) return false;
    const std::int32_t value = std::clamp(steps, INT32_MIN / detent, INT32_MAX / detent) * detent;
    ei_device_scroll_discrete(pointer, horizontal ? value : 0, horizontal ? 0 : value);
    return frame(pointer);
}

bool settle(double seconds) {
    Connection& c = current();
    if (!connected()) return false;
    if (c.ping != nullptr) ei_ping_unref(c.ping);
    c.ping = ei_new_ping(c.context);
    c.ponged = false;
    if (c.ping == nullptr) return false;
    ei_ping(c.ping);
    // libei answers a ping itself when the server goes away, before it
    // reports the disconnection: a pong counts only while connected.
    const bool answered = waitFor([&c] { return c.ponged; }, seconds) && !c.gone;
    ei_ping_unref(c.ping);
    c.ping = nullptr;
    if (!answered && !c.gone) explain("the emulated-input server did not answer in time");
    return answered;
}

} // namespace kestrum::linuxdesk::ei
