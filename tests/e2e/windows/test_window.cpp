/*
 * Runs a desktop-sized test window on a detached thread of its own. run creates the window and its
 * EDIT child, routes the child's messages through editMessages, signals startTestWindow and then
 * pumps messages. Both window procedures append key and mouse messages to logged under guard and
 * wake waitForLog through changed. The test thread reads the log with loggedMessages, waitForLog
 * and only. editText needs startTestWindow to have run first, since edit is null until then.
 */
#include "e2e/windows/test_window.h"

#include <windowsx.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace kestrum::testing {
namespace {

// A private message, so that resetTestWindow's work runs on the window's own thread.
constexpr UINT resetMessage = WM_APP + 1;

std::mutex guard;
std::condition_variable changed;
std::vector<Message> logged;
HWND window = nullptr;
HWND edit = nullptr;
WNDPROC editProcedure = nullptr;

bool isMouse(UINT message) {
    return message >= WM_MOUSEFIRST && message <= WM_MOUSELAST;
}

bool isLogged(UINT message) {
    return isMouse(message) || (message >= WM_KEYFIRST && message <= WM_KEYLAST);
}

// Client coordinates, but for the wheels, whose position Windows gives on
// the desktop (Wine gives the horizontal one in client coordinates: its
// position is not checked).
void log(HWND receiver, UINT message, WPARAM wParam, LPARAM lParam) {
    Message entry{message, wParam, lParam, {}};
    if (isMouse(message)) {
        entry.screen = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (message != WM_MOUSEWHEEL && message != WM_MOUSEHWHEEL) {
            ClientToScreen(receiver, &entry.screen);
        }
    }
    // The window thread writes the log while the test thread reads it, so every access holds
    // guard.
    std::lock_guard<std::mutex> hold(guard);
    logged.push_back(entry);
    changed.notify_all();
}

LRESULT CALLBACK editMessages(HWND receiver, UINT message, WPARAM wParam, LPARAM lParam) {
    if (isLogged(message)) log(receiver, message, wParam, lParam);
    // Passing the message on to the control's saved procedure keeps it typing and showing text as
    // usual.
    return CallWindowProcW(editProcedure, receiver, message, wParam, lParam);
}

LRESULT CALLBACK windowMessages(HWND receiver, UINT message, WPARAM wParam, LPARAM lParam) {
    if (isLogged(message)) log(receiver, message, wParam, lParam);
    if (message == resetMessage) {
        SetWindowTextW(edit, L"");
        SetForegroundWindow(receiver);
        SetFocus(edit);
        // The log is cleared last, so anything logged before the reset finished is dropped.
        std::lock_guard<std::mutex> hold(guard);
        logged.clear();
        return 0;
    }
    return DefWindowProcW(receiver, message, wParam, lParam);
}

void run(std::promise<void>* ready) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW type{};
    type.style = CS_DBLCLKS;
    type.lpfnWndProc = windowMessages;
    type.hInstance = instance;
    type.lpszClassName = L"KestrumTestWindow";
    RegisterClassW(&type);
    window = CreateWindowExW(0, type.lpszClassName, L"kestrum test window", WS_POPUP | WS_VISIBLE,
                             GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                             GetSystemMetrics(SM_CXVIRTUALSCREEN),
                             GetSystemMetrics(SM_CYVIRTUALSCREEN), nullptr, nullptr, instance,
                             nullptr);
    edit = CreateWindowExW(0, L"EDIT", L"",
                           WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
                           editArea.left, editArea.top, editArea.right - editArea.left,
                           editArea.bottom - editArea.top, window, nullptr, instance, nullptr);
    // SetWindowLongPtrW returns the control's previous procedure, which editMessages forwards to.
    editProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editMessages)));
    SetForegroundWindow(window);
    SetFocus(edit);
    // Signalled only after the focus is set, so the caller's first input reaches the EDIT control.
    ready->set_value();
    MSG message;
    // GetMessageW returns 0 on WM_QUIT and -1 on error, and the loop ends on either.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

} // namespace

void startTestWindow() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::promise<void> ready;
        // ready lives on this stack, and wait() keeps it alive until run has called set_value.
        std::thread(run, &ready).detach();
        ready.get_future().wait();
    });
}

void resetTestWindow() {
    startTestWindow();
    // SendMessageW to another thread blocks until that thread has handled the message, so the log
    // is empty on return.
    SendMessageW(window, resetMessage, 0, 0);
}

std::vector<Message> loggedMessages() {
    std::lock_guard<std::mutex> hold(guard);
    return logged;
}

std::u16string editText() {
    // The length excludes the terminator, and WM_GETTEXT writes one, so the buffer gets an extra
    // slot. For "ab" the buffer holds 3, and the string is cut back to 2.
    const LRESULT length = SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(edit, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    // On Windows wchar_t holds UTF-16 units, so copying them one by one keeps the text.
    return {text.begin(), text.end()};
}

bool waitForLog(const std::function<bool(const std::vector<Message>&)>& done,
                std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(guard);
    // The condition is checked under the lock before any wait and after each notify, and the
    // result is false when time runs out with it unmet.
    return changed.wait_for(hold, timeout, [&] { return done(logged); });
}

std::vector<Message> only(const std::vector<Message>& log, std::initializer_list<UINT> kinds) {
    std::vector<Message> kept;
    for (const Message& entry : log) {
        if (std::find(kinds.begin(), kinds.end(), entry.message) != kinds.end()) {
            kept.push_back(entry);
        }
    }
    return kept;
}

} // namespace kestrum::testing
