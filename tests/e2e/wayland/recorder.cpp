#include "e2e/wayland/recorder.h"

#include <wayland-client.h>
#include <xdg-shell-client.h>

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace kestrum::wayland_e2e {

struct Recorder::Client {
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* shell = nullptr;
    wl_seat* seat = nullptr;
    wl_pointer* pointer = nullptr;
    wl_keyboard* keyboard = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* shellSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    std::int32_t width = 0, height = 0;
    xkb_context* context = nullptr;
    xkb_state* state = nullptr;
    double x = 0, y = 0;
    std::set<std::uint32_t> keysDown, buttonsDown;
    std::uint32_t depressed = 0;
};

namespace {

Recorder& of(void* data) { return *static_cast<Recorder*>(data); }

void add(Recorder& recorder, Record record) {
    record.received = monotonicSeconds();
    std::lock_guard lock(recorder.mutex);
    recorder.records.push_back(std::move(record));
}

// --- the window ---

void ping(void*, xdg_wm_base* shell, std::uint32_t serial) { xdg_wm_base_pong(shell, serial); }
const xdg_wm_base_listener shellListener{ping};

void attachBuffer(Recorder::Client& c) {
    const std::int32_t width = c.width > 0 ? c.width : 640;
    const std::int32_t height = c.height > 0 ? c.height : 480;
    const std::int32_t stride = width * 4;
    const int fd = memfd_create("recorder", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, stride * height) != 0) return;
    wl_shm_pool* pool = wl_shm_create_pool(c.shm, fd, stride * height);
    if (c.buffer != nullptr) wl_buffer_destroy(c.buffer);
    c.buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_surface_attach(c.surface, c.buffer, 0, 0);
    wl_surface_damage(c.surface, 0, 0, width, height);
}

void surfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
    Recorder::Client& c = *of(data).client;
    xdg_surface_ack_configure(surface, serial);
    attachBuffer(c);
    wl_surface_commit(c.surface);
}
const xdg_surface_listener surfaceListener{surfaceConfigure};

void toplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height,
                       wl_array*) {
    of(data).client->width = width;
    of(data).client->height = height;
}
void toplevelClose(void*, xdg_toplevel*) {}
void toplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener toplevelListener{toplevelConfigure, toplevelClose, toplevelBounds,
                                             toplevelCapabilities};

// --- the pointer ---

void pointerEnter(void* data, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
    Recorder& r = of(data);
    r.client->x = wl_fixed_to_double(x);
    r.client->y = wl_fixed_to_double(y);
    Record record;
    record.kind = Kind::motion;
    record.x = r.client->x;
    record.y = r.client->y;
    add(r, record);
}
void pointerLeave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}
void motion(void* data, wl_pointer*, std::uint32_t time, wl_fixed_t x, wl_fixed_t y) {
    Recorder& r = of(data);
    r.client->x = wl_fixed_to_double(x);
    r.client->y = wl_fixed_to_double(y);
    Record record;
    record.kind = Kind::motion;
    record.time = time;
    record.x = r.client->x;
    record.y = r.client->y;
    add(r, record);
}
void button(void* data, wl_pointer*, std::uint32_t, std::uint32_t time, std::uint32_t code,
            std::uint32_t state) {
    Recorder& r = of(data);
    Record record;
    record.kind = Kind::button;
    record.time = time;
    record.code = code;
    record.pressed = state == WL_POINTER_BUTTON_STATE_PRESSED;
    record.x = r.client->x;
    record.y = r.client->y;
    if (record.pressed) {
        r.client->buttonsDown.insert(code);
    } else {
        r.client->buttonsDown.erase(code);
    }
    add(r, record);
}
void axis(void* data, wl_pointer*, std::uint32_t time, std::uint32_t which, wl_fixed_t value) {
    Recorder& r = of(data);
    std::lock_guard lock(r.mutex);
    // The discrete step came first in the same frame; the value completes it.
    for (auto it = r.records.rbegin(); it != r.records.rend(); ++it) {
        if (it->kind == Kind::axis && it->axis == which && it->time == 0) {
            it->time = time;
            it->value = wl_fixed_to_double(value);
            return;
        }
        if (it->kind != Kind::axis) break;
    }
    Record record;
    record.kind = Kind::axis;
    record.time = time;
    record.axis = which;
    record.value = wl_fixed_to_double(value);
    record.received = monotonicSeconds();
    r.records.push_back(record);
}
void frame(void*, wl_pointer*) {}
void axisSource(void*, wl_pointer*, std::uint32_t) {}
void axisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void axisDiscrete(void* data, wl_pointer*, std::uint32_t which, std::int32_t discrete) {
    Record record;
    record.kind = Kind::axis;
    record.axis = which;
    record.discrete = discrete;
    add(of(data), record);
}

// --- the keyboard ---

void keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    Recorder& r = of(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            xkb_keymap* compiled =
                xkb_keymap_new_from_string(r.client->context, static_cast<const char*>(text),
                                           XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
            munmap(text, size);
            if (compiled != nullptr) {
                if (r.client->state != nullptr) xkb_state_unref(r.client->state);
                r.client->state = xkb_state_new(compiled);
                Record record;
                record.kind = Kind::keymap;
                {
                    std::lock_guard lock(r.mutex);
                    r.keymaps.emplace_back(compiled);
                    record.keymap = r.keymaps.size() - 1;
                }
                add(r, record);
            }
        }
    }
    close(fd);
}
void enter(void* data, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {
    Recorder& r = of(data);
    std::lock_guard lock(r.mutex);
    r.focused = true;
}
void leave(void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
    Recorder& r = of(data);
    std::lock_guard lock(r.mutex);
    r.focused = false;
}
void key(void* data, wl_keyboard*, std::uint32_t, std::uint32_t time, std::uint32_t code,
         std::uint32_t state) {
    Recorder& r = of(data);
    Record record;
    record.kind = Kind::key;
    record.time = time;
    record.code = code;
    record.pressed = state == WL_KEYBOARD_KEY_STATE_PRESSED;
    if (xkb_state* s = r.client->state) {
        record.keysym = xkb_state_key_get_one_sym(s, code + 8);
        char text[64] = {};
        xkb_state_key_get_utf8(s, code + 8, text, sizeof text);
        record.text = text;
        record.depressed = xkb_state_serialize_mods(s, XKB_STATE_MODS_DEPRESSED);
        record.locked = xkb_state_serialize_mods(s, XKB_STATE_MODS_LOCKED);
    }
    if (record.pressed) {
        r.client->keysDown.insert(code);
    } else {
        r.client->keysDown.erase(code);
    }
    add(r, record);
}
void modifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
               std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
    Recorder& r = of(data);
    if (r.client->state != nullptr) {
        xkb_state_update_mask(r.client->state, depressed, latched, locked, 0, 0, group);
    }
    r.client->depressed = depressed;
    Record record;
    record.kind = Kind::modifiers;
    record.depressed = depressed;
    record.locked = locked;
    add(r, record);
}
void repeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

const wl_keyboard_listener keyboardListener{keymap, enter, leave, key, modifiers, repeatInfo};

wl_pointer_listener pointerListener() {
    wl_pointer_listener listener{};
    listener.enter = pointerEnter;
    listener.leave = pointerLeave;
    listener.motion = motion;
    listener.button = button;
    listener.axis = axis;
    listener.frame = frame;
    listener.axis_source = axisSource;
    listener.axis_stop = axisStop;
    listener.axis_discrete = axisDiscrete;
    return listener;
}

void capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
    Recorder::Client& c = *of(data).client;
    static const wl_pointer_listener pointers = pointerListener();
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && c.pointer == nullptr) {
        c.pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(c.pointer, &pointers, data);
    }
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && c.keyboard == nullptr) {
        c.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(c.keyboard, &keyboardListener, data);
    }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener{capabilities, seatName};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
    Recorder::Client& c = *of(data).client;
    const std::string offered = interface;
    if (offered == wl_compositor_interface.name) {
        c.compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
    } else if (offered == wl_shm_interface.name) {
        c.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (offered == xdg_wm_base_interface.name) {
        c.shell = static_cast<xdg_wm_base*>(
            wl_registry_bind(registry, name, &xdg_wm_base_interface, std::min(version, 2u)));
        xdg_wm_base_add_listener(c.shell, &shellListener, nullptr);
    } else if (offered == wl_seat_interface.name && c.seat == nullptr) {
        c.seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
        wl_seat_add_listener(c.seat, &seatListener, data);
    }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

// The reading thread: events as they come, and a round trip whenever the
// test asks for one.
void readUntilStopped(Recorder& r) {
    wl_display* d = r.display;
    for (;;) {
        while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
        wl_display_flush(d);
        pollfd ready[2] = {{wl_display_get_fd(d), POLLIN, 0}, {r.control[0], POLLIN, 0}};
        poll(ready, 2, -1);
        if (ready[0].revents) {
            if (wl_display_read_events(d) != 0) return;
        } else {
            wl_display_cancel_read(d);
        }
        if (wl_display_dispatch_pending(d) < 0) return;
        if (ready[1].revents) {
            char command = 0;
            if (read(r.control[0], &command, 1) != 1 || command == 'q') return;
            wl_display_roundtrip(d);
            std::lock_guard lock(r.mutex);
            ++r.syncsDone;
            r.synced.notify_all();
        }
    }
}

bool waitUntil(Recorder& r, const std::function<bool()>& done, double seconds) {
    const double deadline = monotonicSeconds() + seconds;
    while (monotonicSeconds() < deadline) {
        sync(r);
        {
            std::lock_guard lock(r.mutex);
            if (done()) return true;
        }
        usleep(20000);
    }
    return false;
}

} // namespace

Recorder::Recorder() = default;
Recorder::~Recorder() { stopRecording(*this); }

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool startRecording(Recorder& r, const std::string& display) {
    r.display = wl_display_connect(display.c_str());
    if (r.display == nullptr) return false;
    r.client = std::make_unique<Recorder::Client>();
    Recorder::Client& c = *r.client;
    c.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    c.registry = wl_display_get_registry(r.display);
    wl_registry_add_listener(c.registry, &registryListener, &r);
    wl_display_roundtrip(r.display);
    if (!c.compositor || !c.shm || !c.shell || !c.seat) return false;
    wl_display_roundtrip(r.display);
    c.surface = wl_compositor_create_surface(c.compositor);
    c.shellSurface = xdg_wm_base_get_xdg_surface(c.shell, c.surface);
    xdg_surface_add_listener(c.shellSurface, &surfaceListener, &r);
    c.toplevel = xdg_surface_get_toplevel(c.shellSurface);
    xdg_toplevel_add_listener(c.toplevel, &toplevelListener, &r);
    xdg_toplevel_set_title(c.toplevel, "recorder");
    xdg_toplevel_set_fullscreen(c.toplevel, nullptr);
    wl_surface_commit(c.surface);
    wl_display_roundtrip(r.display);
    if (pipe(r.control) != 0) return false;
    r.reader = std::thread(readUntilStopped, std::ref(r));
    return waitUntil(r, [&r] { return r.focused; }, 10.0);
}

void sync(Recorder& r) {
    if (!r.reader.joinable()) return;
    std::unique_lock lock(r.mutex);
    const std::uint64_t ticket = ++r.syncsAsked;
    if (write(r.control[1], "s", 1) != 1) return;
    r.synced.wait_for(lock, std::chrono::seconds(10), [&] { return r.syncsDone >= ticket; });
}

std::vector<Record> recorded(Recorder& r) {
    sync(r);
    std::lock_guard lock(r.mutex);
    return r.records;
}

void stopRecording(Recorder& r) {
    if (r.reader.joinable()) {
        if (write(r.control[1], "q", 1) == 1) r.reader.join();
        else r.reader.detach();
    }
    for (int& fd : r.control) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (r.client) {
        Recorder::Client& c = *r.client;
        if (c.toplevel) xdg_toplevel_destroy(c.toplevel);
        if (c.shellSurface) xdg_surface_destroy(c.shellSurface);
        if (c.surface) wl_surface_destroy(c.surface);
        if (c.buffer) wl_buffer_destroy(c.buffer);
        if (c.pointer) wl_pointer_destroy(c.pointer);
        if (c.keyboard) wl_keyboard_destroy(c.keyboard);
        if (c.seat) wl_seat_destroy(c.seat);
        if (c.shell) xdg_wm_base_destroy(c.shell);
        if (c.shm) wl_shm_destroy(c.shm);
        if (c.compositor) wl_compositor_destroy(c.compositor);
        if (c.registry) wl_registry_destroy(c.registry);
        if (c.state) xkb_state_unref(c.state);
        if (c.context) xkb_context_unref(c.context);
    }
    r.keymaps.clear();
    r.client.reset();
    if (r.display) wl_display_disconnect(r.display);
    r.display = nullptr;
}

std::string heldNow(Recorder& r) {
    sync(r);
    std::lock_guard lock(r.mutex);
    std::ostringstream held;
    for (const std::uint32_t code : r.client->keysDown) held << "key " << code << " ";
    for (const std::uint32_t code : r.client->buttonsDown) held << "button " << code << " ";
    if (r.client->depressed != 0) held << "modifiers " << r.client->depressed;
    return held.str();
}

std::vector<Record> only(const std::vector<Record>& records, std::initializer_list<Kind> kinds) {
    std::vector<Record> kept;
    for (const Record& record : records) {
        if (std::find(kinds.begin(), kinds.end(), record.kind) != kinds.end()) kept.push_back(record);
    }
    return kept;
}

std::string typedText(const std::vector<Record>& records) {
    std::string text;
    for (const Record& record : records) {
        if (record.kind == Kind::key && record.pressed) text += record.text;
    }
    return text;
}

namespace {

std::vector<xkb_keysym_t> symsOf(xkb_keymap* keymap, xkb_keycode_t code) {
    std::vector<xkb_keysym_t> syms;
    for (xkb_level_index_t level = 0; level < 2; ++level) {
        const xkb_keysym_t* found = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &found);
        syms.push_back(count > 0 ? found[0] : XKB_KEY_NoSymbol);
    }
    return syms;
}

} // namespace

std::string reboundTooSoon(const Recorder& r, const std::vector<Record>& records, double seconds) {
    std::map<std::uint32_t, double> lastPress; // evdev code → when read
    xkb_keymap* current = nullptr;
    std::ostringstream found;
    for (const Record& record : records) {
        if (record.kind == Kind::key && record.pressed) lastPress[record.code] = record.received;
        if (record.kind != Kind::keymap) continue;
        xkb_keymap* next = r.keymaps[record.keymap].get();
        if (current != nullptr) {
            for (const auto& [code, when] : lastPress) {
                if (code + 8 > 255 || record.received - when >= seconds) continue;
                if (symsOf(current, code + 8) != symsOf(next, code + 8)) {
                    found << "keycode " << code + 8 << " rebound "
                          << (record.received - when) * 1000 << " ms after its press\n";
                }
            }
        }
        current = next;
    }
    return found.str();
}

bool latestKeymapTypes(Recorder& r, xkb_keysym_t keysym) {
    sync(r);
    std::lock_guard lock(r.mutex);
    if (r.keymaps.empty()) return false;
    xkb_keymap* keymap = r.keymaps.back().get();
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap);
         ++code) {
        const std::vector<xkb_keysym_t> syms = symsOf(keymap, code);
        if (std::find(syms.begin(), syms.end(), keysym) != syms.end()) return true;
    }
    return false;
}

std::string describe(const std::vector<Record>& records) {
    std::ostringstream out;
    for (const Record& r : records) {
        switch (r.kind) {
        case Kind::motion: out << "motion " << r.x << "," << r.y; break;
        case Kind::button:
            out << "button " << r.code << (r.pressed ? " down " : " up ") << r.x << "," << r.y;
            break;
        case Kind::axis:
            out << "axis " << r.axis << " " << r.value << " discrete " << r.discrete;
            break;
        case Kind::key:
            out << "key " << r.code << (r.pressed ? " down " : " up ") << "sym 0x" << std::hex
                << r.keysym << std::dec << " '" << r.text << "' mods " << r.depressed;
            break;
        case Kind::modifiers: out << "modifiers " << r.depressed << " locked " << r.locked; break;
        case Kind::keymap: out << "keymap " << r.keymap; break;
        }
        out << " @" << r.time << "\n";
    }
    return out.str();
}

} // namespace kestrum::wayland_e2e
