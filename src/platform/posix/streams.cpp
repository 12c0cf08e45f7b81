#include "platform/posix/posix.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace kestrum::posix {

// Straight to the descriptor, so nothing can be left in a buffer and nothing
// can raise; a short or interrupted write goes on where it stopped, and an
// error drops the rest unreported.
void writeAll(int descriptor, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

void lineBufferOutput() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

// A line written whole leaves in one write(2), however long it is: the
// stream's own buffer would cut a long one into several.
void writeOutput(std::string_view bytes) { writeAll(STDOUT_FILENO, bytes); }

// Nothing that kestrum writes waits in the stream, but its contract stays.
void flushOutput() { std::fflush(stdout); }

void writeError(std::string_view bytes) { writeAll(STDERR_FILENO, bytes); }

// A signal that interrupts the read is not the end of input.
std::ptrdiff_t readInput(char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, capacity);
        if (count >= 0) return count;
        if (errno != EINTR) return -1;
    }
}

} // namespace kestrum::posix
