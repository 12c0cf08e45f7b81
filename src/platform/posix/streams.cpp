#include "platform/posix/posix.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace kestrum::posix {
namespace {

void lineBufferOutput() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

void writeOutput(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void flushOutput() { std::fflush(stdout); }

// Straight to the descriptor, so nothing can be left in a buffer and nothing
// can raise; a short or interrupted write goes on where it stopped.
void writeError(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            return; // the error is not reported
        }
    }
}

// A signal that interrupts the read is not the end of input.
std::ptrdiff_t readInput(char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, capacity);
        if (count >= 0) return count;
        if (errno != EINTR) return -1;
    }
}

} // namespace

const platform::StreamServices& streamServices() {
    static const platform::StreamServices table{lineBufferOutput, writeOutput, flushOutput,
                                                writeError, readInput};
    return table;
}

} // namespace kestrum::posix
