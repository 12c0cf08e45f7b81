// Keys as keysyms. A server whose keycodes are not the evdev ones names no
// places, only the symbols its keys carry: there a virtual key code's place
// is found by the symbol the US layout has at it.
#include "platform/x11/x11.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>

namespace kestrum::x11 {
namespace {

constexpr KeySym none = NoSymbol;

// Indexed by virtual key code. Codes with no X11 key (the Function key, the
// ISO section key, the JIS keys, unused codes) hold NoSymbol.
constexpr std::array<KeySym, 128> keyTable = {
    XK_a, XK_s, XK_d, XK_f, XK_h, XK_g, XK_z, XK_x,                              // 0-7
    XK_c, XK_v, none, XK_b, XK_q, XK_w, XK_e, XK_r,                              // 8-15
    XK_y, XK_t, XK_1, XK_2, XK_3, XK_4, XK_6, XK_5,                              // 16-23
    XK_equal, XK_9, XK_7, XK_minus, XK_8, XK_0, XK_bracketright, XK_o,           // 24-31
    XK_u, XK_bracketleft, XK_i, XK_p, XK_Return, XK_l, XK_j, XK_apostrophe,      // 32-39
    XK_k, XK_semicolon, XK_backslash, XK_comma, XK_slash, XK_n, XK_m, XK_period, // 40-47
    XK_Tab, XK_space, XK_grave, XK_BackSpace, none, XK_Escape, XK_Super_R,       // 48-54
    XK_Super_L,                                                                  // 55
    XK_Shift_L, XK_Caps_Lock, XK_Alt_L, XK_Control_L, XK_Shift_R, XK_Alt_R,      // 56-61
    XK_Control_R, none,                                                          // 62-63
    XK_F17, XK_KP_Decimal, none, XK_KP_Multiply, none, XK_KP_Add, none, XK_Clear, // 64-71
    XF86XK_AudioRaiseVolume, XF86XK_AudioLowerVolume, XF86XK_AudioMute,          // 72-74
    XK_KP_Divide, XK_KP_Enter, none, XK_KP_Subtract, XK_F18,                     // 75-79
    XK_F19, XK_KP_Equal, XK_KP_0, XK_KP_1, XK_KP_2, XK_KP_3, XK_KP_4, XK_KP_5,   // 80-87
    XK_KP_6, XK_KP_7, XK_F20, XK_KP_8, XK_KP_9, none, none, none,                // 88-95
    XK_F5, XK_F6, XK_F7, XK_F3, XK_F8, XK_F9, none, XK_F11,                      // 96-103
    none, XK_F13, XK_F16, XK_F14, none, XK_F10, XK_Menu, XK_F12,                 // 104-111
    none, XK_F15, XK_Help, XK_Home, XK_Prior, XK_Delete, XK_F4, XK_End,          // 112-119
    XK_F2, XK_Next, XK_F1, XK_Left, XK_Right, XK_Down, XK_Up, none,              // 120-127
};

} // namespace

std::optional<KeySym> keysymForKeyCode(std::uint16_t keyCode) {
    if (keyCode >= keyTable.size() || keyTable[keyCode] == NoSymbol) return std::nullopt;
    return keyTable[keyCode];
}

} // namespace kestrum::x11
