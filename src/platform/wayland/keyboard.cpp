// The virtual keyboard and its keymap. The keymap is the user's layout, so
// that a key code presses the key at its place and the layout's characters
// are typed with their own keys, plus the characters a text needs that the
// layout lacks, each bound to a level of a spare keycode.
//
// Every client gets the new keymap in order with the key events, but
// uploading one costs milliseconds in each of them, so a text binds all the
// characters it lacks in one upload before its first key, and bindings stay
// across commands: a character typed again is already there. X clients
// under Xwayland fetch the keymap only when they next translate a key, which
// may be a while after the press, so a level that has been pressed is bound
// to another character only a second later (when every level is taken, the
// text waits for one). The layout goes back when the agent has been idle a
// second, before a stop ends it, and at the end of its input.
//
// The compositor does not derive modifier state from key presses, so the
// state travels in the keyboard's own modifiers request.
#include "platform/linux/keycodes.h"
#include "platform/linux/layout_places.h"
#include "platform/posix/posix.h"
#include "platform/wayland/wayland.h"

#include <virtual-keyboard-unstable-v1-client.h>
#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>

namespace kestrum::wayland {
namespace {

// How long a pressed level keeps its character before it is bound to
// another, and so how long the layout waits to come back after a press.
constexpr double rebindAfter = 1.0;
constexpr double never = -std::numeric_limits<double>::infinity();

using platform::alphaShiftFlag;
using platform::commandFlag;
using platform::controlFlag;
using platform::optionFlag;
using platform::shiftFlag;

constexpr xkb_keycode_t evdevOffset = 8;

using linuxdesk::LayoutPlaces;
using Masks = linuxdesk::ModifierMasks;

struct State {
    zwp_virtual_keyboard_v1* device = nullptr;
    xkb_context* context = nullptr;
    KeymapTemplate keymap;
    Masks masks;
    LayoutPlaces layoutPlaces;
    // Two levels per spare key: the keysym each is bound to, and per key
    // when it was last pressed.
    std::vector<xkb_keysym_t> levels;
    std::vector<double> keyPressedAt;
    bool borrowing = false; // some level is bound
    double lastBorrowedPress = never;
    // The text being typed: the keysyms it lacks, in order of first use, and
    // how many presses of each are still to come.
    std::vector<xkb_keysym_t> wanted;
    std::vector<std::pair<xkb_keysym_t, std::size_t>> remaining;
    // What the compositor was told last.
    xkb_mod_mask_t depressed = 0, locked = 0;
    xkb_mod_mask_t held = 0; // the modifiers of modifier keys that are down
    std::bitset<256> keysDown;
    std::string text; // the keymap being uploaded
};

State& state() {
    static State keyboard;
    return keyboard;
}

void quiet(xkb_context*, xkb_log_level, const char*, va_list) {}

// The context logs to standard error from the moment it is made (at the
// level XKB_LOG_LEVEL asks for, and a failure to find any layouts at all),
// so its folders of layouts are looked for only once its log is quiet.
xkb_context* context() {
    State& s = state();
    if (s.context == nullptr) {
        s.context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
        if (s.context != nullptr) {
            xkb_context_set_log_fn(s.context, quiet);
            xkb_context_include_path_append_default(s.context);
        }
    }
    return s.context;
}

// --- the layout ---

std::vector<xkb_keycode_t> pressedKeycodes() {
    std::vector<xkb_keycode_t> codes;
    for (std::uint16_t keyCode = 0; keyCode < 128; ++keyCode) {
        if (const auto evdev = linuxdesk::evdevCodeForKeyCode(keyCode)) {
            codes.push_back(*evdev + evdevOffset);
        }
    }
    return codes;
}

xkb_keymap* compileLayout(std::string_view seatKeymap) {
    xkb_context* ctx = context();
    if (ctx == nullptr) return nullptr;
    if (!seatKeymap.empty()) {
        const std::string text(seatKeymap);
        if (xkb_keymap* layout = xkb_keymap_new_from_string(ctx, text.c_str(),
                                                             XKB_KEYMAP_FORMAT_TEXT_V1,
                                                             XKB_KEYMAP_COMPILE_NO_FLAGS)) {
            return layout;
        }
    }
    return xkb_keymap_new_from_names(ctx, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

// --- talking to the compositor ---

// The keymap travels as a file the compositor maps, its text ended by NUL.
bool upload(const std::string& text) {
    State& s = state();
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
        zwp_virtual_keyboard_v1_keymap(s.device, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<std::uint32_t>(size));
    }
    close(fd);
    return done == size;
}

void sendModifiers(xkb_mod_mask_t depressed, xkb_mod_mask_t locked) {
    State& s = state();
    if (depressed == s.depressed && locked == s.locked) return;
    s.depressed = depressed;
    s.locked = locked;
    zwp_virtual_keyboard_v1_modifiers(s.device, depressed, 0, locked, 0);
}

void sendKey(xkb_keycode_t code, bool down) {
    State& s = state();
    const std::uint32_t evdev = code - evdevOffset;
    zwp_virtual_keyboard_v1_key(s.device, timestamp(), evdev,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED
                                     : WL_KEYBOARD_KEY_STATE_RELEASED);
    if (evdev < s.keysDown.size()) s.keysDown[evdev] = down;
}

// A typed character: its level's modifiers for the press, then the state
// of the modifier keys held, as before.
void strike(xkb_keycode_t code, xkb_mod_mask_t modifiers) {
    State& s = state();
    sendModifiers(s.held | modifiers, 0);
    sendKey(code, true);
    sendKey(code, false);
    sendModifiers(s.held, 0);
}

// A plain sleep that no signal cuts short: the layout must not come back
// early, whatever happens meanwhile.
void sleepUntil(double when) {
    const double left = when - posix::monotonicNow();
    if (left <= 0) return;
    timespec pause{static_cast<time_t>(left), static_cast<long>((left - std::floor(left)) * 1e9)};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// --- borrowed levels ---

std::size_t keyOf(std::size_t level) { return level / 2; }

std::optional<std::size_t> boundLevel(xkb_keysym_t keysym) {
    const std::vector<xkb_keysym_t>& levels = state().levels;
    const auto found = std::find(levels.begin(), levels.end(), keysym);
    if (found == levels.end()) return std::nullopt;
    return static_cast<std::size_t>(found - levels.begin());
}

// How many presses of the keysym the text still has to come; sorted by
// keysym, so that it is found without a search through the whole text.
std::pair<xkb_keysym_t, std::size_t>* remainingOf(xkb_keysym_t keysym) {
    auto& remaining = state().remaining;
    const auto found = std::lower_bound(
        remaining.begin(), remaining.end(), keysym,
        [](const std::pair<xkb_keysym_t, std::size_t>& entry, xkb_keysym_t key) {
            return entry.first < key;
        });
    return found != remaining.end() && found->first == keysym ? &*found : nullptr;
}

bool stillWanted(xkb_keysym_t keysym) {
    const auto* entry = remainingOf(keysym);
    return entry != nullptr && entry->second > 0;
}

// A level for another keysym: a free one, else the one whose key was
// pressed longest ago among those the text no longer needs, once a second
// has passed since that press. With `waiting`, the wait is the caller's,
// and a level the text still needs is taken when no other is left.
std::optional<std::size_t> levelFor(double now, bool waiting) {
    State& s = state();
    std::optional<std::size_t> best;
    bool bestWanted = true;
    for (std::size_t level = 0; level < s.levels.size(); ++level) {
        if (s.levels[level] == XKB_KEY_NoSymbol) return level;
        const bool wanted = stillWanted(s.levels[level]);
        const double pressed = s.keyPressedAt[keyOf(level)];
        if (!waiting && (wanted || pressed > now - rebindAfter)) continue;
        const bool better = !best || (bestWanted && !wanted) ||
                            (bestWanted == wanted && pressed < s.keyPressedAt[keyOf(*best)]);
        if (better) {
            best = level;
            bestWanted = wanted;
        }
    }
    return best;
}

// Binds the keysym first, then as many of the text's unbound ones as free
// levels allow. True when anything changed.
bool bindAvailable(xkb_keysym_t first) {
    State& s = state();
    const double now = posix::monotonicNow();
    bool changed = false;
    const auto bindOne = [&](xkb_keysym_t keysym) {
        if (boundLevel(keysym)) return true;
        const std::optional<std::size_t> level = levelFor(now, false);
        if (!level) return false;
        s.levels[*level] = keysym;
        changed = true;
        return true;
    };
    if (first == XKB_KEY_NoSymbol || bindOne(first)) {
        for (const xkb_keysym_t keysym : s.wanted) {
            if (!bindOne(keysym)) break;
        }
    }
    return changed;
}

// Every level is taken and none may be bound yet: waits for the first that
// may, binds the keysym there, and whatever else has become free with it.
void bindAfterWaiting(xkb_keysym_t keysym) {
    State& s = state();
    const std::optional<std::size_t> level = levelFor(posix::monotonicNow(), true);
    if (!level) return; // no spare key at all
    sleepUntil(s.keyPressedAt[keyOf(*level)] + rebindAfter);
    s.levels[*level] = keysym;
    bindAvailable(XKB_KEY_NoSymbol);
}

// One upload of everything bound.
void publish() {
    State& s = state();
    writeKeymap(s.keymap, s.levels, s.text);
    if (!s.borrowing) posix::holdStanding(); // the layout must come back
    s.borrowing = true;
    upload(s.text);
}

// UTF-16 units as keysyms, a lone surrogate as U+FFFD.
template <typename Visit>
void forEachKeysym(const char16_t* units, std::size_t count, Visit visit) {
    linuxdesk::forEachCodePoint(units, count, [&visit](char32_t point) {
        const xkb_keysym_t keysym = xkb_utf32_to_keysym(point);
        if (keysym != XKB_KEY_NoSymbol) visit(keysym);
    });
}

void typeKeysym(xkb_keysym_t keysym) {
    State& s = state();
    if (const auto place = s.layoutPlaces.find(keysym); place != s.layoutPlaces.end()) {
        strike(place->second.code, place->second.modifiers);
        return;
    }
    if (!boundLevel(keysym)) {
        bool changed = bindAvailable(keysym);
        if (!boundLevel(keysym)) {
            bindAfterWaiting(keysym);
            changed = changed || boundLevel(keysym).has_value();
        }
        if (changed) publish();
    }
    const std::optional<std::size_t> level = boundLevel(keysym);
    if (!level) return; // no spare key at all
    strike(s.keymap.spares[keyOf(*level)].code, *level % 2 == 1 ? s.masks.shift : 0);
    const double now = posix::monotonicNow();
    s.keyPressedAt[keyOf(*level)] = now;
    s.lastBorrowedPress = now;
    if (auto* entry = remainingOf(keysym); entry != nullptr && entry->second > 0) --entry->second;
}

// --- keys and modifiers ---

xkb_mod_mask_t modifierOfKey(std::uint16_t evdev) {
    const Masks& m = state().masks;
    switch (linuxdesk::modifierOfKey(evdev)) {
    case linuxdesk::Modifier::shift: return m.shift;
    case linuxdesk::Modifier::control: return m.control;
    case linuxdesk::Modifier::alt: return m.alt;
    case linuxdesk::Modifier::super: return m.super;
    case linuxdesk::Modifier::none: break;
    }
    return 0;
}

xkb_mod_mask_t modifiersOfFlags(std::uint64_t flags) {
    const Masks& m = state().masks;
    xkb_mod_mask_t mask = 0;
    if (flags & shiftFlag) mask |= m.shift;
    if (flags & controlFlag) mask |= m.control;
    if (flags & optionFlag) mask |= m.alt;
    if (flags & commandFlag) mask |= m.super;
    return mask;
}

// Caps Lock from the flags, and Num Lock for a keypad digit, which without
// it would move the cursor instead.
xkb_mod_mask_t locksFor(std::uint16_t evdev, std::uint64_t flags) {
    const Masks& m = state().masks;
    return (flags & alphaShiftFlag ? m.lock : 0) |
           (linuxdesk::isKeypadNumber(evdev) ? m.numLock : 0);
}

} // namespace

bool startKeyboard(zwp_virtual_keyboard_v1* device, std::string_view seatKeymap) {
    State& s = state();
    forgetKeyboard();
    xkb_keymap* layout = compileLayout(seatKeymap);
    if (layout == nullptr) return false;
    const std::vector<xkb_keycode_t> pressed = pressedKeycodes();
    s.keymap = keymapTemplate(layout, pressed);
    s.masks = linuxdesk::modifierMasks(layout);
    // Levels reached with Control, Alt or Super would be taken for
    // shortcuts, and a lock would stay behind.
    linuxdesk::placeCharacters(layout, s.masks.control | s.masks.alt | s.masks.super | s.masks.lock,
                               s.layoutPlaces);
    xkb_keymap_unref(layout);
    if (s.keymap.layout.empty()) return false;
    s.levels.assign(2 * s.keymap.spares.size(), XKB_KEY_NoSymbol);
    s.keyPressedAt.assign(s.keymap.spares.size(), never);
    s.text.reserve(s.keymap.layout.size() + 64 * s.levels.size());
    s.device = device;
    return upload(s.keymap.layout);
}

void forgetKeyboard() {
    State& s = state();
    s.device = nullptr;
    s.levels.clear();
    s.keyPressedAt.clear();
    s.wanted.clear();
    s.remaining.clear();
    s.depressed = s.locked = s.held = 0;
    s.keysDown.reset();
    s.lastBorrowedPress = never;
    // Whatever was bound went with the connection: nothing is left to put back.
    if (s.borrowing) posix::releaseStanding(nullptr);
    s.borrowing = false;
}

void prepareCharacters(const char16_t* units, std::size_t count) {
    State& s = state();
    if (keyboard() == nullptr) return;
    s.wanted.clear();
    s.remaining.clear();
    forEachKeysym(units, count, [&s](xkb_keysym_t keysym) {
        if (!s.layoutPlaces.contains(keysym)) s.remaining.emplace_back(keysym, 1);
    });
    std::stable_sort(s.remaining.begin(), s.remaining.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Equal keysyms become one entry with their count.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < s.remaining.size(); ++i) {
        if (kept > 0 && s.remaining[kept - 1].first == s.remaining[i].first) {
            ++s.remaining[kept - 1].second;
        } else {
            s.remaining[kept++] = s.remaining[i];
        }
    }
    s.remaining.resize(kept);
    // The wanted keysyms in the order the text first uses them.
    forEachKeysym(units, count, [&s](xkb_keysym_t keysym) {
        if (s.layoutPlaces.contains(keysym)) return;
        if (std::find(s.wanted.begin(), s.wanted.end(), keysym) == s.wanted.end()) {
            s.wanted.push_back(keysym);
        }
    });
    if (bindAvailable(XKB_KEY_NoSymbol)) publish();
}

void typeCharacters(const char16_t* units, std::size_t count) {
    if (keyboard() == nullptr) return;
    forEachKeysym(units, count, typeKeysym);
}

// A modifier key changes the state after its own press or release, as a
// physical one does; any other key goes down under the state its flags
// ask for, and the state goes back after its release.
void pressKey(std::uint16_t evdev, bool down, std::uint64_t flags) {
    State& s = state();
    if (keyboard() == nullptr) return;
    const xkb_keycode_t code = evdev + evdevOffset;
    if (const xkb_mod_mask_t modifier = modifierOfKey(evdev)) {
        sendKey(code, down);
        s.held = down ? s.held | modifier : s.held & ~modifier;
        sendModifiers(s.held, 0);
    } else if (down) {
        sendModifiers(s.held | modifiersOfFlags(flags), locksFor(evdev, flags));
        sendKey(code, true);
    } else {
        sendKey(code, false);
        sendModifiers(s.held, 0);
    }
}

void putKeyboardBack() {
    State& s = state();
    if (keyboard() == nullptr) return;
    for (std::size_t evdev = 0; evdev < s.keysDown.size(); ++evdev) {
        if (s.keysDown[evdev]) sendKey(static_cast<xkb_keycode_t>(evdev) + evdevOffset, false);
    }
    s.held = 0;
    sendModifiers(0, 0);
    if (!s.borrowing) return;
    sleepUntil(s.lastBorrowedPress + rebindAfter);
    upload(s.keymap.layout);
    std::fill(s.levels.begin(), s.levels.end(), XKB_KEY_NoSymbol);
    std::fill(s.keyPressedAt.begin(), s.keyPressedAt.end(), never);
    s.borrowing = false;
}

} // namespace kestrum::wayland
