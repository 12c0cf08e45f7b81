// Standard streams: the only way the agent talks to its parent.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrum::platform {

struct StreamServices {
    // From now on standard output leaves the process at every line feed.
    void (*lineBufferOutput)();
    // Writes to standard output, in one system call however long the bytes
    // are; errors are not reported. A backend may hold the bytes until
    // flushOutput, never longer.
    void (*writeOutput)(std::string_view bytes);
    void (*flushOutput)();
    // Unbuffered: all bytes reach the standard-error descriptor before it
    // returns, across partial writes and interruptions.
    void (*writeError)(std::string_view bytes);
    // Reads what is there, blocking until at least one byte is: the count
    // read, 0 at the end of input, a negative value on a read error. An
    // interrupted read is retried, never reported as the end.
    std::ptrdiff_t (*readInput)(char* buffer, std::size_t capacity);
};

} // namespace kestrum::platform
