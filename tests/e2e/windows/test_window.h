// A Win32 window of the tests' own, on a thread of its own: it fills the
// virtual desktop, holds a multi-line EDIT control that has the keyboard
// focus (top left, 600 × 300), and logs every key, character and mouse
// message that it or the control receives, mouse positions in screen
// coordinates.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kestrum::testing {

struct Message {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    POINT screen{}; // mouse messages: where, on the desktop
};

inline constexpr RECT editArea{0, 0, 600, 300};

// Starts the window once; later calls return at once.
void startTestWindow();

// Empties the log and the EDIT control, and gives the control the focus
// and the window the foreground.
void resetTestWindow();

std::vector<Message> loggedMessages();

// The EDIT control's text.
std::u16string editText();

// Waits until the log satisfies the condition, or the time is up; true when
// it did.
bool waitForLog(const std::function<bool(const std::vector<Message>&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The messages of these kinds, in order.
std::vector<Message> only(const std::vector<Message>& log, std::initializer_list<UINT> kinds);

} // namespace kestrum::testing
