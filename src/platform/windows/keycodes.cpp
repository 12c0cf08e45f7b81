// Key positions on Windows. The protocol's key code names a physical key by
// its place on an ANSI keyboard, as the macOS virtual key codes do; a PC
// keyboard names the same places by scan code, and the layout gives each
// character key its virtual key. A key goes out with both, as a keyboard
// driver sends it: the scan code for applications that read positions, the
// virtual key for everything else (Wine derives no virtual key from a scan
// code alone).
#include "platform/windows/internal.h"

#include <array>

namespace kestrum::windows {
namespace {

struct Row {
    WORD scan;
    bool extended;
    WORD virtualKey; // the US layout's for a character key
    bool byLayout;
};

constexpr Row none{0, false, 0, false};

// A character key: its virtual key depends on the layout.
constexpr Row chr(WORD scan, WORD usVirtualKey) { return {scan, false, usVirtualKey, true}; }
// A key whose virtual key is the same under every layout.
constexpr Row fix(WORD scan, WORD virtualKey) { return {scan, false, virtualKey, false}; }
constexpr Row ext(WORD scan, WORD virtualKey) { return {scan, true, virtualKey, false}; }

// Indexed by virtual key code. As on Linux: the ISO key beside the left
// Shift is the section key, the Help key sits where a PC keyboard has
// Insert, and Clear, in Num Lock's place, has no key (it would toggle a lock
// the home platform does not have), nor has Function. Command is the
// Windows key and Option is Alt. The keypad sends its digits' own virtual
// keys, which type digits whatever the Num Lock.
constexpr std::array<Row, 128> table = {
    chr(0x1E, 'A'), chr(0x1F, 'S'), chr(0x20, 'D'), chr(0x21, 'F'),     // 0-3
    chr(0x23, 'H'), chr(0x22, 'G'), chr(0x2C, 'Z'), chr(0x2D, 'X'),     // 4-7
    chr(0x2E, 'C'), chr(0x2F, 'V'), chr(0x56, VK_OEM_102), chr(0x30, 'B'), // 8-11
    chr(0x10, 'Q'), chr(0x11, 'W'), chr(0x12, 'E'), chr(0x13, 'R'),     // 12-15
    chr(0x15, 'Y'), chr(0x14, 'T'), chr(0x02, '1'), chr(0x03, '2'),     // 16-19
    chr(0x04, '3'), chr(0x05, '4'), chr(0x07, '6'), chr(0x06, '5'),     // 20-23
    chr(0x0D, VK_OEM_PLUS), chr(0x0A, '9'), chr(0x08, '7'), chr(0x0C, VK_OEM_MINUS), // 24-27
    chr(0x09, '8'), chr(0x0B, '0'), chr(0x1B, VK_OEM_6), chr(0x18, 'O'), // 28-31
    chr(0x16, 'U'), chr(0x1A, VK_OEM_4), chr(0x17, 'I'), chr(0x19, 'P'), // 32-35
    fix(0x1C, VK_RETURN), chr(0x26, 'L'), chr(0x24, 'J'), chr(0x28, VK_OEM_7), // 36-39
    chr(0x25, 'K'), chr(0x27, VK_OEM_1), chr(0x2B, VK_OEM_5), chr(0x33, VK_OEM_COMMA), // 40-43
    chr(0x35, VK_OEM_2), chr(0x31, 'N'), chr(0x32, 'M'), chr(0x34, VK_OEM_PERIOD), // 44-47
    fix(0x0F, VK_TAB), fix(0x39, VK_SPACE), chr(0x29, VK_OEM_3), fix(0x0E, VK_BACK), // 48-51
    none, fix(0x01, VK_ESCAPE), ext(0x5C, VK_RWIN), ext(0x5B, VK_LWIN), // 52-55
    fix(0x2A, VK_LSHIFT), fix(0x3A, VK_CAPITAL), fix(0x38, VK_LMENU), fix(0x1D, VK_LCONTROL), // 56-59
    fix(0x36, VK_RSHIFT), ext(0x38, VK_RMENU), ext(0x1D, VK_RCONTROL), none, // 60-63
    fix(0x68, VK_F17), fix(0x53, VK_DECIMAL), none, fix(0x37, VK_MULTIPLY), // 64-67
    none, fix(0x4E, VK_ADD), none, none,                                 // 68-71
    ext(0x30, VK_VOLUME_UP), ext(0x2E, VK_VOLUME_DOWN), ext(0x20, VK_VOLUME_MUTE), ext(0x35, VK_DIVIDE), // 72-75
    ext(0x1C, VK_RETURN), none, fix(0x4A, VK_SUBTRACT), fix(0x69, VK_F18), // 76-79
    fix(0x6A, VK_F19), chr(0x59, VK_CLEAR), fix(0x52, VK_NUMPAD0), fix(0x4F, VK_NUMPAD1), // 80-83
    fix(0x50, VK_NUMPAD2), fix(0x51, VK_NUMPAD3), fix(0x4B, VK_NUMPAD4), fix(0x4C, VK_NUMPAD5), // 84-87
    fix(0x4D, VK_NUMPAD6), fix(0x47, VK_NUMPAD7), fix(0x6B, VK_F20), fix(0x48, VK_NUMPAD8), // 88-91
    fix(0x49, VK_NUMPAD9), chr(0x7D, VK_OEM_5), chr(0x73, VK_OEM_102), chr(0x7E, VK_SEPARATOR), // 92-95
    fix(0x3F, VK_F5), fix(0x40, VK_F6), fix(0x41, VK_F7), fix(0x3D, VK_F3), // 96-99
    fix(0x42, VK_F8), fix(0x43, VK_F9), chr(0xF1, VK_HANJA), fix(0x57, VK_F11), // 100-103
    chr(0xF2, VK_HANGUL), fix(0x64, VK_F13), fix(0x67, VK_F16), fix(0x65, VK_F14), // 104-107
    none, fix(0x44, VK_F10), ext(0x5D, VK_APPS), fix(0x58, VK_F12),     // 108-111
    none, fix(0x66, VK_F15), ext(0x52, VK_INSERT), ext(0x47, VK_HOME),  // 112-115
    ext(0x49, VK_PRIOR), ext(0x53, VK_DELETE), fix(0x3E, VK_F4), ext(0x4F, VK_END), // 116-119
    fix(0x3C, VK_F2), ext(0x51, VK_NEXT), fix(0x3B, VK_F1), ext(0x4B, VK_LEFT), // 120-123
    ext(0x4D, VK_RIGHT), ext(0x50, VK_DOWN), ext(0x48, VK_UP), none,    // 124-127
};

} // namespace

std::optional<KeyPlace> keyPlace(std::uint16_t keyCode) {
    if (keyCode >= table.size() || table[keyCode].scan == 0) return std::nullopt;
    const Row& row = table[keyCode];
    return KeyPlace{row.scan, row.extended, row.virtualKey, row.byLayout};
}

WORD virtualKeyIn(const KeyPlace& place, HKL layout) {
    if (!place.byLayout) return place.usVirtualKey;
    const UINT mapped = MapVirtualKeyExW(place.scan, MAPVK_VSC_TO_VK_EX, layout);
    return mapped != 0 ? static_cast<WORD>(mapped) : place.usVirtualKey;
}

namespace {

// Wine keeps one layout for all threads, and says so on standard error
// each time it is asked for another process's thread.
bool underWine() {
    static const bool wine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

} // namespace

// The keys go where the focus is, so the focused window's layout decides
// what they type; without a focused window (or under Wine), this thread's.
HKL currentLayout() {
    if (underWine()) return GetKeyboardLayout(0);
    const HWND focused = GetForegroundWindow();
    const DWORD thread = focused != nullptr ? GetWindowThreadProcessId(focused, nullptr) : 0;
    return GetKeyboardLayout(thread);
}

INPUT keyInput(const KeyPlace& place, WORD virtualKey, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.wScan = place.scan;
    input.ki.dwFlags = (place.extended ? KEYEVENTF_EXTENDEDKEY : 0u) | (down ? 0u : KEYEVENTF_KEYUP);
    return input;
}

} // namespace kestrum::windows
