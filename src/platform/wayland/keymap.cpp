// The virtual keyboard's keymap. It is the user's layout, so that a key code
// presses the key at its place and the layout's characters are typed with
// their own keys, plus the characters a text needs that the layout lacks,
// each bound to a level of a spare keycode (borrowing.cpp).
//
// The layout is the seat's: the keymap the compositor sends every client
// when a keyboard takes over the seat. The agent keeps listening, so that a
// later layout (another keyboard typed, the user switched layouts) is
// followed; keymaps of its own come back the same way and are told apart by
// their name.
#include "platform/linux/keycodes.h"
#include "platform/wayland/wayland.h"

#include <virtual-keyboard-unstable-v1-client.h>
#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace kestrum::wayland {
namespace {

constexpr xkb_keycode_t evdevOffset = 8;

struct Keyboard {
    zwp_virtual_keyboard_v1* device = nullptr;
    xkb_context* context = nullptr;
    KeymapTemplate keymap;
    linuxdesk::ModifierMasks masks;
    linuxdesk::LayoutPlaces characters;
    std::string seatLayout; // a layout the seat took up since, to follow
    bool seatChanged = false;
};

Keyboard& keyboardState() {
    static Keyboard keyboard;
    return keyboard;
}

void quiet(xkb_context*, xkb_log_level, const char*, va_list) {}

// The context logs to standard error from the moment it is made (at the
// level XKB_LOG_LEVEL asks for, and a failure to find any layouts at all),
// so its folders of layouts are looked for only once its log is quiet.
xkb_context* context() {
    Keyboard& k = keyboardState();
    if (k.context == nullptr) {
        k.context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
        if (k.context != nullptr) {
            xkb_context_set_log_fn(k.context, quiet);
            xkb_context_include_path_append_default(k.context);
        }
    }
    return k.context;
}

std::vector<xkb_keycode_t> pressedKeycodes() {
    std::vector<xkb_keycode_t> codes;
    for (std::uint16_t keyCode = 0; keyCode < 128; ++keyCode) {
        if (const auto evdev = linuxdesk::evdevCodeForKeyCode(keyCode)) {
            codes.push_back(*evdev + evdevOffset);
        }
    }
    return codes;
}

xkb_keymap* compileText(std::string_view text) {
    xkb_context* ctx = context();
    if (ctx == nullptr || text.empty()) return nullptr;
    const std::string terminated(text);
    return xkb_keymap_new_from_string(ctx, terminated.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                      XKB_KEYMAP_COMPILE_NO_FLAGS);
}

// Reads everything the agent needs of a layout; false when it cannot be
// written as text.
bool takeLayout(xkb_keymap* layout) {
    Keyboard& k = keyboardState();
    const std::vector<xkb_keycode_t> pressed = pressedKeycodes();
    KeymapTemplate keymap = keymapTemplate(layout, pressed);
    if (keymap.layout.empty()) return false;
    k.keymap = std::move(keymap);
    // Control, Alt, Super and Lock are no way to a character: clients take
    // them for shortcuts or a lock.
    k.masks = linuxdesk::modifierMasks(layout);
    linuxdesk::placeCharacters(layout, k.masks.control | k.masks.alt | k.masks.super | k.masks.lock,
                               k.characters);
    startBorrowing();
    return true;
}

} // namespace

bool startKeyboard(zwp_virtual_keyboard_v1* device, std::string_view seatKeymap) {
    Keyboard& k = keyboardState();
    forgetKeyboard();
    xkb_keymap* layout = isOwnKeymap(seatKeymap) ? nullptr : compileText(seatKeymap);
    if (layout == nullptr && context() != nullptr) {
        layout = xkb_keymap_new_from_names(context(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    if (layout == nullptr) return false;
    const bool taken = takeLayout(layout);
    xkb_keymap_unref(layout);
    if (!taken) return false;
    k.device = device;
    watchXwayland();
    return uploadKeymap(k.keymap.layout);
}

void forgetKeyboard() {
    Keyboard& k = keyboardState();
    k.device = nullptr;
    k.seatChanged = false;
    forgetTyping();
    startBorrowing();
}

void noteSeatKeymap(std::string_view text) {
    Keyboard& k = keyboardState();
    if (k.device == nullptr || isOwnKeymap(text)) return;
    k.seatLayout.assign(text);
    k.seatChanged = true;
}

// A layout that does not compile or cannot be written is not followed.
void followSeatLayout() {
    Keyboard& k = keyboardState();
    if (!k.seatChanged) return;
    k.seatChanged = false;
    xkb_keymap* layout = compileText(k.seatLayout);
    if (layout == nullptr) return;
    const bool taken = takeLayout(layout);
    xkb_keymap_unref(layout);
    if (taken) uploadKeymap(k.keymap.layout);
}

const KeymapTemplate& layoutKeymap() { return keyboardState().keymap; }

const linuxdesk::ModifierMasks& masks() { return keyboardState().masks; }

const linuxdesk::LayoutPlaces& characters() { return keyboardState().characters; }

// The keymap travels as a file the compositor maps, its text ended by NUL.
bool uploadKeymap(const std::string& text) {
    Keyboard& k = keyboardState();
    if (k.device == nullptr) return false;
    const int fd = memfd_create("kestrum-keymap", MFD_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 0;
    const std::size_t size = text.size() + 1;
    while (done < size) {
        const ssize_t written = write(fd, text.c_str() + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
    }
    if (done == size) {
        zwp_virtual_keyboard_v1_keymap(k.device, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<std::uint32_t>(size));
    }
    close(fd);
    return done == size;
}

} // namespace kestrum::wayland
