// Text as Unicode key strokes: each UTF-16 unit is pressed and released as
// a VK_PACKET key, which the focused window reads as WM_CHAR whatever the
// layout. The units of one character go out in one SendInput call, so no
// other input lands between the two halves of a surrogate pair.
#include "platform/windows/internal.h"

namespace kestrum::windows {
namespace {

INPUT unicodeKey(char16_t unit, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = static_cast<WORD>(unit);
    input.ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0u : KEYEVENTF_KEYUP);
    return input;
}

} // namespace

std::size_t unicodeInputs(const char16_t* units, std::size_t count, INPUT* out) {
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = unicodeKey(units[i], true);
        out[2 * i + 1] = unicodeKey(units[i], false);
    }
    return 2 * count;
}

} // namespace kestrum::windows
