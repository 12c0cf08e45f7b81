#include "platform/simulated/internal.h"

#include <algorithm>
#include <cstring>

namespace kestrum::simulated::detail {

void lineBufferOutput() {
    record("lineBufferOutput");
    world().lineBuffered = true;
}

void flushOutput() {
    record("flushOutput");
    world().flushedOutput = world().output;
}

void writeOutput(std::string_view bytes) {
    record("writeOutput", std::string(bytes));
    World& w = world();
    w.output.append(bytes);
    // A line-buffered stream lets everything up to the last line feed out.
    if (w.lineBuffered) {
        const auto end = w.output.rfind('\n');
        if (end != std::string::npos) w.flushedOutput = w.output.substr(0, end + 1);
    }
}

void writeError(std::string_view bytes) {
    record("writeError", std::string(bytes));
    world().errorOutput.append(bytes);
}

std::ptrdiff_t readInput(char* buffer, std::size_t capacity) {
    record("readInput");
    World& w = world();
    // A chunk larger than the buffer is handed out over several reads; the
    // offset into it keeps a huge chunk from being moved at every read.
    while (w.chunksRead < w.inputChunks.size() &&
           w.chunkOffset >= w.inputChunks[w.chunksRead].size()) {
        ++w.chunksRead;
        w.chunkOffset = 0;
    }
    if (w.chunksRead >= w.inputChunks.size()) return w.inputError ? -1 : 0;
    const std::string& chunk = w.inputChunks[w.chunksRead];
    const std::size_t count = std::min(capacity, chunk.size() - w.chunkOffset);
    std::memcpy(buffer, chunk.data() + w.chunkOffset, count);
    w.chunkOffset += count;
    return static_cast<std::ptrdiff_t>(count);
}


} // namespace kestrum::simulated::detail
