// The standard streams, straight through their handles: bytes go out as
// they are (no CR before LF, no code-page conversion), and a pipe whose
// writer has gone is the end of input, never a signal. A console is the one
// exception: it takes and gives UTF-16, so text to and from one is
// converted, and Ctrl+Z at the start of a read ends the input, as the C
// library has it.
#include "platform/windows/internal.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

namespace kestrum::windows {
namespace {

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// A short write goes on where it stopped; an error drops the rest
// unreported (a parent that closed its end does not end the agent).
void writeBytes(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written == 0) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

void writeConsole(HANDLE handle, std::string_view bytes) {
    static std::wstring wide;
    const int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                         nullptr, 0);
    if (size <= 0) return;
    wide.resize(static_cast<std::size_t>(size));
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

void writeTo(DWORD which, std::string_view bytes) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    if (isConsole(handle)) {
        writeConsole(handle, bytes);
    } else {
        writeBytes(handle, bytes);
    }
}

// Console input as UTF-8: at most a third as many UTF-16 units as the
// buffer holds bytes, a high surrogate at the end kept for the next read.
std::ptrdiff_t readConsole(HANDLE handle, char* buffer, std::size_t capacity) {
    static wchar_t kept = 0;
    wchar_t wide[1024];
    std::size_t count = kept != 0 ? 1 : 0;
    if (kept != 0) wide[0] = kept;
    kept = 0;
    const std::size_t most = std::min<std::size_t>(std::size(wide), capacity / 3);
    if (most <= count) return -1; // no room even for one character
    const std::size_t room = most - count;
    DWORD read = 0;
    if (!ReadConsoleW(handle, wide + count, static_cast<DWORD>(room), &read, nullptr)) return -1;
    count += read;
    if (count == 0 || wide[0] == 0x1A) return 0;
    if (count > 1 && wide[count - 1] >= 0xD800 && wide[count - 1] < 0xDC00) kept = wide[--count];
    return WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(count), buffer,
                               static_cast<int>(capacity), nullptr, nullptr);
}

} // namespace

// Every line already leaves at once, straight through the handle. The C
// library's streams are put in binary mode, for anything that writes through
// them; they are not made line-buffered, which the Windows C library takes
// as a bad argument.
void lineBufferOutput() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

// A line written whole leaves in one write, however long it is.
void writeOutput(std::string_view bytes) { writeTo(STD_OUTPUT_HANDLE, bytes); }

void flushOutput() { std::fflush(stdout); }

void writeError(std::string_view bytes) { writeTo(STD_ERROR_HANDLE, bytes); }

// A pipe whose writer has closed it ends the input, as does a read of no
// bytes: the end of a file, and of a Unix pipe under Wine. No standard input
// at all is an input that has ended.
std::ptrdiff_t readInput(char* buffer, std::size_t capacity) {
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
    if (isConsole(handle)) return readConsole(handle, buffer, capacity);
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    DWORD read = 0;
    if (ReadFile(handle, buffer, wanted, &read, nullptr)) return static_cast<std::ptrdiff_t>(read);
    const DWORD error = GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
}

} // namespace kestrum::windows
