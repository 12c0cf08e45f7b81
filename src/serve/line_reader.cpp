#include "serve/line_reader.h"

#include <algorithm>
#include <cstring>

namespace kestrum {
namespace {

// Reads go straight into the buffer in blocks at least this large.
constexpr std::size_t blockSize = 64 * 1024;
// An idle buffer grown past this by one long line is given back.
constexpr std::size_t keptCapacity = 1024 * 1024;

void resize(LineReader& reader, std::size_t capacity) {
    // make_unique_for_overwrite leaves the bytes unset: a block is about to
    // be read over them anyway.
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    const std::size_t held = reader.end - reader.begin;
    if (held > 0) std::memcpy(grown.get(), reader.buffer.get() + reader.begin, held);
    reader.buffer = std::move(grown);
    reader.capacity = capacity;
    reader.begin = 0;
    reader.end = held;
}

// Makes room for at least one block after the bytes held. Each byte of a
// line moves at most once to the front, and a growing buffer doubles, so a
// long line costs linear time.
void makeRoom(LineReader& reader) {
    if (reader.begin == reader.end) {
        reader.begin = reader.end = 0;
        if (reader.capacity > keptCapacity) resize(reader, blockSize);
    }
    if (reader.capacity - reader.end >= blockSize) return;
    const std::size_t held = reader.end - reader.begin;
    if (reader.begin > 0 && reader.capacity - held >= blockSize) {
        std::memmove(reader.buffer.get(), reader.buffer.get() + reader.begin, held);
        reader.begin = 0;
        reader.end = held;
        return;
    }
    resize(reader, std::max(reader.capacity * 2, held + blockSize));
}

std::string_view takeLine(LineReader& reader, std::size_t length, std::size_t terminator) {
    std::string_view line(reader.buffer.get() + reader.begin, length);
    reader.begin += length + terminator;
    reader.scanned = 0;
    return line;
}

} // namespace

LineReader lineReader(ReadFunction read) {
    LineReader reader;
    reader.read = read;
    return reader;
}

std::optional<std::string_view> nextLine(LineReader& reader) {
    for (;;) {
        const char* start = reader.buffer.get() + reader.begin;
        const std::size_t held = reader.end - reader.begin;
        if (const void* feed = held > reader.scanned
                                   ? std::memchr(start + reader.scanned, '\n', held - reader.scanned)
                                   : nullptr) {
            std::size_t length = static_cast<const char*>(feed) - start;
            const bool carriageReturn = length > 0 && start[length - 1] == '\r';
            return carriageReturn ? takeLine(reader, length - 1, 2) : takeLine(reader, length, 1);
        }
        reader.scanned = held;
        if (reader.ended) {
            if (held == 0) return std::nullopt;
            return takeLine(reader, held, 0);
        }
        makeRoom(reader);
        const std::ptrdiff_t count =
            reader.read(reader.buffer.get() + reader.end, reader.capacity - reader.end);
        if (count < 0) {
            // A failing stream is not read again, and the bytes of a line it
            // cut short are no command.
            reader.ended = true;
            reader.begin = reader.end;
            return std::nullopt;
        }
        if (count == 0) reader.ended = true;
        reader.end += static_cast<std::size_t>(count);
    }
}

} // namespace kestrum
