// Keys by evdev code, as the session's keyboard presses them. mutter keeps
// the modifier state of its keyboard from the keys themselves, so a
// modifier is a key like any other: the key command presses its modifier
// keys around the key, and a typed character of the layout holds the
// modifier keys of its level. The locks are keys too, toggled around a key
// or a text that needs them otherwise.
#include "platform/gnome/devices.h"
#include "platform/gnome/gnome.h"
#include "platform/linux/keycodes.h"
#include "platform/posix/posix.h"

#include <bitset>
#include <optional>

namespace kestrum::gnome {
namespace {

std::bitset<256>& keysDown() {
    static std::bitset<256> down;
    return down;
}

bool postKey(std::uint16_t evdev, bool down) {
    const bool posted = devices().key(evdev, down);
    if (evdev < keysDown().size() && (posted || !down)) keysDown()[evdev] = down && posted;
    return posted && keyPassedInputMethod(evdev, down);
}

// The locks, pressed to toggle them; mutter tells their state.
struct Lock {
    std::uint16_t key;
    const char* state;
};
constexpr Lock numLock{69, "NumLockState"}, capsLock{58, "CapsLockState"};

bool toggle(const Lock& lock) {
    const bool pressed = postKey(lock.key, true);
    return postKey(lock.key, false) && pressed;
}

// Sets the lock as wanted; true when it was toggled for that. Where mutter
// does not tell the lock's state, nothing is toggled.
bool setLock(const Lock& lock, bool on, bool& posted) {
    const std::optional<bool> state = sessionFlag(lock.state);
    if (!state || *state == on) return false;
    posted = toggle(lock) && posted;
    return true;
}

// The locks a key of the key command toggled for its press, toggled back
// after its release.
struct Toggled {
    bool num = false;
    bool caps = false;
};
Toggled toggledForKey;

// Caps Lock unlocked while a text is typed, locked again after it.
bool capsUnlockedForText = false;

} // namespace

// A keypad digit types its digit whatever the Num Lock: Num Lock is locked
// for its press. A key whose flags ask for Caps Lock is pressed with it
// locked; the locks go back after the release.
bool pressKey(std::uint16_t evdev, bool down, std::uint64_t flags) {
    bool posted = true;
    if (down) {
        toggledForKey = {};
        if (linuxdesk::isKeypadNumber(evdev)) toggledForKey.num = setLock(numLock, true, posted);
        if (flags & platform::alphaShiftFlag) toggledForKey.caps = setLock(capsLock, true, posted);
        return postKey(evdev, true) && posted;
    }
    posted = postKey(evdev, false);
    if (toggledForKey.num) posted = toggle(numLock) && posted;
    if (toggledForKey.caps) posted = toggle(capsLock) && posted;
    toggledForKey = {};
    return posted;
}

bool pressKey(std::uint16_t evdev, bool down) { return postKey(evdev, down); }

bool unlockCapsForText() {
    bool posted = true;
    if (!capsUnlockedForText) capsUnlockedForText = setLock(capsLock, false, posted);
    if (capsUnlockedForText) posix::holdStanding(); // the lock must come back
    return posted;
}

void relockCaps() {
    if (capsUnlockedForText) toggle(capsLock);
    capsUnlockedForText = false;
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
