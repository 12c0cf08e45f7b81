// The layout mutter's keyboard types with: the keymap the compositor sends
// every Wayland client that asks for the seat's keyboard, read once per
// session. Each character of the layout gets its key and the modifier keys
// that reach its level, Control, Alt, Super and the locks excepted (clients
// take those for shortcuts or a lock). Without a Wayland display to ask,
// the layout is the one the environment names (XKB_DEFAULT_LAYOUT), as
// mutter's own default is.
#include "platform/diagnostics.h"
#include "platform/gnome/gnome.h"
#include "platform/linux/layout_places.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrum::gnome {
namespace {

using platform::explain;

constexpr xkb_keycode_t evdevOffset = 8;

struct Layout {
    std::unordered_map<char32_t, KeyStroke> strokes; // by character, as the keys type it
};

Layout& layout() {
    static Layout current;
    return current;
}

// --- the seat's keymap over Wayland ---

struct Reading {
    wl_seat* seat = nullptr;
    std::uint32_t capabilities = 0;
    std::string keymap;
};

void quiet(const char*, va_list) {}

void capabilities(void* data, wl_seat*, std::uint32_t caps) {
    static_cast<Reading*>(data)->capabilities = caps;
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener{capabilities, seatName};

void keymapEvent(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd,
                 std::uint32_t size) {
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            const auto* text = static_cast<const char*>(mapped);
            static_cast<Reading*>(data)->keymap.assign(text, strnlen(text, size));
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
const wl_keyboard_listener keyboardListener{keymapEvent, enter, leave, key, modifiers, repeatInfo};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
    auto* reading = static_cast<Reading*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) != 0 || reading->seat != nullptr) return;
    reading->seat = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, std::min<std::uint32_t>(version, 5)));
    wl_seat_add_listener(reading->seat, &seatListener, reading);
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

std::string seatKeymap() {
    wl_log_set_handler_client(quiet);
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return {};
    Reading reading;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &reading);
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    // The session's devices may be the seat's only ones, and they join the
    // seat a moment after their first event.
    constexpr std::uint32_t both = WL_SEAT_CAPABILITY_KEYBOARD | WL_SEAT_CAPABILITY_POINTER;
    for (int tries = 0; tries < 50 && reading.seat != nullptr &&
                        (reading.capabilities & both) != both;
         ++tries) {
        usleep(10000);
        wl_display_roundtrip(display);
    }
    if (reading.seat != nullptr && (reading.capabilities & WL_SEAT_CAPABILITY_KEYBOARD)) {
        wl_keyboard* keyboard = wl_seat_get_keyboard(reading.seat);
        wl_keyboard_add_listener(keyboard, &keyboardListener, &reading);
        wl_display_roundtrip(display);
        if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
            wl_keyboard_release(keyboard);
        } else {
            wl_keyboard_destroy(keyboard);
        }
    }
    if (reading.seat != nullptr) wl_seat_destroy(reading.seat);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return reading.keymap;
}

// --- places ---

void quietXkb(xkb_context*, xkb_log_level, const char*, va_list) {}

bool isModifierKeysym(xkb_keysym_t sym) {
    return (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) ||
           (sym >= XKB_KEY_ISO_Lock && sym <= XKB_KEY_ISO_Last_Group_Lock) ||
           sym == XKB_KEY_Mode_switch;
}

// The modifiers that holding each key sets, for the keys whose first level
// is a modifier that does not lock.
std::vector<std::pair<xkb_keycode_t, xkb_mod_mask_t>> modifierKeys(xkb_keymap* keymap) {
    std::vector<std::pair<xkb_keycode_t, xkb_mod_mask_t>> keys;
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= last; ++code) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) != 1) continue;
        if (!isModifierKeysym(syms[0])) continue;
        xkb_state* state = xkb_state_new(keymap);
        if (state == nullptr) continue;
        xkb_state_update_key(state, code, XKB_KEY_DOWN);
        const xkb_mod_mask_t held = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
        const xkb_mod_mask_t locked = xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED);
        xkb_state_unref(state);
        if (held != 0 && locked == 0) keys.emplace_back(code, held);
    }
    return keys;
}

// One key or two whose modifiers together are exactly the mask.
bool holdFor(xkb_mod_mask_t mask, const std::vector<std::pair<xkb_keycode_t, xkb_mod_mask_t>>& keys,
             KeyStroke& place) {
    if (mask == 0) return true;
    for (const auto& [code, held] : keys) {
        if (held != mask) continue;
        place.modifiers[0] = static_cast<std::uint16_t>(code - evdevOffset);
        place.modifierCount = 1;
        return true;
    }
    for (const auto& [first, firstHeld] : keys) {
        for (const auto& [second, secondHeld] : keys) {
            if ((firstHeld | secondHeld) != mask || firstHeld == mask) continue;
            place.modifiers[0] = static_cast<std::uint16_t>(first - evdevOffset);
            place.modifiers[1] = static_cast<std::uint16_t>(second - evdevOffset);
            place.modifierCount = 2;
            return true;
        }
    }
    return false;
}

// Each character of the layout with the modifier keys that reach its level.
void placeCharacters(xkb_keymap* keymap) {
    Layout& l = layout();
    l.strokes.clear();
    const linuxdesk::ModifierMasks masks = linuxdesk::modifierMasks(keymap);
    linuxdesk::LayoutPlaces places;
    linuxdesk::placeCharacters(
        keymap, masks.control | masks.alt | masks.super | masks.lock | masks.numLock, places);
    const auto keys = modifierKeys(keymap);
    for (const auto& [character, place] : places) {
        if (place.group != 0) continue; // the keys type the seat's first group
        KeyStroke stroke;
        stroke.key = static_cast<std::uint16_t>(place.code - evdevOffset);
        if (place.code >= evdevOffset && holdFor(place.modifiers, keys, stroke)) {
            l.strokes.emplace(character, stroke);
        }
    }
}

} // namespace

void readLayout() {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context == nullptr) return;
    xkb_context_set_log_fn(context, quietXkb);
    const std::string text = seatKeymap();
    xkb_keymap* keymap = nullptr;
    if (!text.empty()) {
        keymap = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                            XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    if (keymap == nullptr) {
        explain("the seat's keymap could not be read; the default layout is assumed");
        keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    if (keymap != nullptr) {
        placeCharacters(keymap);
        xkb_keymap_unref(keymap);
    } else {
        layout().strokes.clear();
    }
    xkb_context_unref(context);
}

std::optional<KeyStroke> strokeOf(char32_t point) {
    const auto found = layout().strokes.find(linuxdesk::asTyped(point));
    if (found == layout().strokes.end()) return std::nullopt;
    return found->second;
}

} // namespace kestrum::gnome
