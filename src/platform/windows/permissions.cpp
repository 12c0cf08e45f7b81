// Privacy permissions on Windows. Input needs no grant, only a desktop it
// can reach: while the workstation is locked, or a UAC prompt holds the
// secure desktop, input goes to a desktop this process cannot open, and
// SendInput inserts nothing. Any process may read the screen. Apple Events,
// the privacy database and system-audio capture exist only on macOS.
#include "platform/diagnostics.h"
#include "platform/windows/internal.h"

#include <string>

namespace kestrum::windows {
namespace {

// The desktop's name ("Default", "Winlogon"), or empty when it has none.
std::wstring nameOf(HDESK desktop) {
    wchar_t name[256] = {};
    DWORD needed = 0;
    if (!GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof name - sizeof name[0], &needed)) {
        return {};
    }
    return name;
}

std::string narrow(const std::wstring& text) {
    std::string bytes;
    for (const wchar_t c : text) bytes += c < 0x80 ? static_cast<char>(c) : '?';
    return bytes;
}

} // namespace

// Asked afresh for every command: the input desktop changes when the
// workstation locks and when a UAC prompt comes up.
bool inputDesktopReachable() {
    const HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    if (input == nullptr) {
        platform::explain("the input desktop cannot be opened (error " +
                          std::to_string(GetLastError()) +
                          "): the workstation is locked or a secure desktop is shown");
        return false;
    }
    const std::wstring inputName = nameOf(input);
    CloseDesktop(input);
    const std::wstring ownName = nameOf(GetThreadDesktop(GetCurrentThreadId()));
    if (inputName.empty() || inputName != ownName) {
        platform::explain("input goes to the desktop \"" + narrow(inputName) +
                          "\", not to this process's \"" + narrow(ownName) + "\"");
        return false;
    }
    return true;
}

bool screenCaptureAllowed() { return true; }

bool automationSupported() { return false; }

platform::AppleEventAddress* createAppleEventAddress(const std::string&) { return nullptr; }

void releaseAppleEventAddress(platform::AppleEventAddress*) {}

// Never reached (automation is unsupported); the generic "no such process".
std::int32_t determinePermissionToAutomate(platform::AppleEventAddress*, std::uint32_t,
                                           std::uint32_t, bool) {
    return -600;
}

// The system-audio permission needs a macOS version; no Windows is one.
bool isOperatingSystemAtLeast(int, int, int) { return false; }

platform::Library* openLibrary(const std::string&, int) { return nullptr; }

platform::PreflightFunction lookupPreflight(platform::Library*, const std::string&) { return {}; }

platform::RequestFunction lookupRequest(platform::Library*, const std::string&) { return {}; }

platform::ServiceName* createServiceName(const std::string&) {
    static int nameMarker = 0;
    return reinterpret_cast<platform::ServiceName*>(&nameMarker);
}

} // namespace kestrum::windows
