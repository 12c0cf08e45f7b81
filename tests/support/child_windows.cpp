// Runs the built executable as a child process through anonymous pipes on
// Windows, the way a parent process does there. A pipe has no poll, so a
// thread for each output stream reads it into a buffer as it comes.
#include "support/child.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrum::testing {

struct ChildOutput {
    std::mutex guard;
    std::condition_variable changed;
    std::string out, err;
    bool outEnded = false, errEnded = false;
    std::thread outReader, errReader;
};

namespace {

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

// One argument as the C runtime splits a command line: quoted when empty or
// when it holds a space, a tab or a quote; backslashes doubled before a
// quote, the quote escaped.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        result.push_back(c);
    }
    result.append(2 * backslashes, L'\\');
    result.push_back(L'"');
    return result;
}

// The parent's environment with the entries given added or replaced, as a
// block of NUL-ended entries.
std::wstring environmentBlock(const std::vector<std::string>& extra) {
    std::vector<std::wstring> entries;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring text = entry;
        const std::wstring name = text.substr(0, text.find(L'=', 1));
        bool replaced = false;
        for (const std::string& override : extra) {
            if (_wcsicmp(wide(override.substr(0, override.find('='))).c_str(), name.c_str()) == 0) {
                replaced = true;
            }
        }
        if (!replaced) entries.push_back(text);
    }
    FreeEnvironmentStringsW(strings);
    for (const std::string& override : extra) entries.push_back(wide(override));
    std::wstring block;
    for (const std::wstring& entry : entries) block += entry + L'\0';
    return block + L'\0';
}

void readInto(HANDLE pipe, std::shared_ptr<ChildOutput> output, bool standardOutput) {
    char buffer[65536];
    DWORD count = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        std::lock_guard<std::mutex> hold(output->guard);
        (standardOutput ? output->out : output->err).append(buffer, count);
        output->changed.notify_all();
    }
    CloseHandle(pipe);
    std::lock_guard<std::mutex> hold(output->guard);
    (standardOutput ? output->outEnded : output->errEnded) = true;
    output->changed.notify_all();
}

// A pipe whose one end (the child's) is inherited.
bool makePipe(HANDLE& read, HANDLE& write, bool childReads) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&read, &write, &inherit, 0)) return false;
    SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
    return true;
}

} // namespace

Child startChild(const std::string& binary, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment) {
    HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (!makePipe(inRead, inWrite, true) || !makePipe(outRead, outWrite, false) ||
        !makePipe(errRead, errWrite, false)) {
        return {};
    }
    std::wstring commandLine = quoted(wide(binary));
    for (const std::string& argument : arguments) commandLine += L" " + quoted(wide(argument));
    std::wstring block = environment.empty() ? std::wstring() : environmentBlock(environment);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION started{};
    const BOOL made = CreateProcessW(
        nullptr, commandLine.data(), nullptr, nullptr, TRUE,
        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.empty() ? nullptr : block.data(),
        nullptr, &startup, &started);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    Child child;
    child.output = std::make_shared<ChildOutput>();
    if (!made) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        CloseHandle(errRead);
        child.output->outEnded = child.output->errEnded = true;
        return child;
    }
    CloseHandle(started.hThread);
    child.process = started.hProcess;
    child.in = inWrite;
    child.output->outReader = std::thread(readInto, outRead, child.output, true);
    child.output->errReader = std::thread(readInto, errRead, child.output, false);
    return child;
}

void writeAll(Child& child, const std::string& bytes) {
    std::size_t done = 0;
    while (child.in != nullptr && done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        if (!WriteFile(child.in, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            return;
        }
        done += written;
    }
}

std::string readLine(Child& child, std::chrono::milliseconds timeout) {
    if (!child.output) return "<eof>";
    ChildOutput& output = *child.output;
    std::unique_lock<std::mutex> hold(output.guard);
    const bool ready = output.changed.wait_for(hold, timeout, [&] {
        return output.out.find('\n') != std::string::npos || output.outEnded;
    });
    const auto end = output.out.find('\n');
    if (end == std::string::npos) return ready ? "<eof>" : "<timeout>";
    std::string line = output.out.substr(0, end);
    output.out.erase(0, end + 1);
    return line;
}

void closeInput(Child& child) {
    if (child.in != nullptr) CloseHandle(child.in);
    child.in = nullptr;
}

Finished finish(Child& child) {
    closeInput(child);
    Finished result;
    if (child.output) {
        if (child.output->outReader.joinable()) child.output->outReader.join();
        if (child.output->errReader.joinable()) child.output->errReader.join();
        result.out = child.pending + child.output->out;
        result.err = child.output->err;
    }
    if (child.process != nullptr) {
        WaitForSingleObject(child.process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(child.process, &code);
        result.exitCode = static_cast<int>(code);
        CloseHandle(child.process);
    }
    child = Child{};
    return result;
}

// Input goes from a thread of its own while the readers drain the output,
// so a large input cannot dead-lock against a full output pipe.
Finished runChild(const std::string& binary, const std::vector<std::string>& arguments,
                  const std::string& input, const std::vector<std::string>& environment) {
    Child child = startChild(binary, arguments, environment);
    std::thread writer([&child, &input] {
        writeAll(child, input);
        closeInput(child);
    });
    writer.join();
    return finish(child);
}

} // namespace kestrum::testing
