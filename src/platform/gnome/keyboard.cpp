// Keys by evdev code, as the session's keyboard presses them. mutter keeps
// the modifier state of its keyboard from the keys themselves, so a
// modifier is a key like any other: the key command presses its modifier
// keys around the key, and a typed character of the layout holds the
// modifier keys of its level.
#include "platform/gnome/devices.h"
#include "platform/gnome/gnome.h"
#include "platform/linux/keycodes.h"

#include <bitset>

namespace kestrum::gnome {
namespace {

std::bitset<256>& keysDown() {
    static std::bitset<256> down;
    return down;
}

bool postKey(std::uint16_t evdev, bool down) {
    const bool posted = devices().key(evdev, down);
    if (evdev < keysDown().size() && (posted || !down)) keysDown()[evdev] = down && posted;
    return posted;
}

// A keypad digit types its digit whatever the Num Lock: a Num Lock that is
// off is locked for its press, and unlocked again after its release. Where
// mutter does not tell the lock's state, the key is pressed as it is.
constexpr std::uint16_t numLockKey = 69;
bool lockedForKeypad = false;

bool tapNumLock() {
    const bool pressed = postKey(numLockKey, true);
    return postKey(numLockKey, false) && pressed;
}

bool pressKeypadNumber(std::uint16_t evdev, bool down) {
    if (down) {
        lockedForKeypad = sessionFlag("NumLockState") == false;
        if (lockedForKeypad && !tapNumLock()) return false;
        return postKey(evdev, true);
    }
    bool posted = postKey(evdev, false);
    if (lockedForKeypad) posted = tapNumLock() && posted;
    lockedForKeypad = false;
    return posted;
}

} // namespace

bool pressKey(std::uint16_t evdev, bool down) {
    if (linuxdesk::isKeypadNumber(evdev)) return pressKeypadNumber(evdev, down);
    return postKey(evdev, down);
}

// The modifiers go down, the key goes down and up, the modifiers come up in
// reverse; every release is sent whatever became of the presses.
bool strike(const KeyStroke& place) {
    bool posted = true;
    for (std::size_t i = 0; i < place.modifierCount; ++i) {
        posted = pressKey(place.modifiers[i], true) && posted;
    }
    if (posted) posted = pressKey(place.key, true);
    posted = pressKey(place.key, false) && posted;
    for (std::size_t i = place.modifierCount; i-- > 0;) {
        posted = pressKey(place.modifiers[i], false) && posted;
    }
    return posted;
}

void releaseKeys() {
    std::bitset<256>& down = keysDown();
    for (std::size_t evdev = 0; evdev < down.size(); ++evdev) {
        if (down[evdev]) devices().key(static_cast<std::uint32_t>(evdev), false);
    }
    down.reset();
}

} // namespace kestrum::gnome
