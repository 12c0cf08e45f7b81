#include "serve/line_reader.h"

#include <algorithm>
#include <cstring>

namespace kestrum {
namespace {

// Reads go straight into the buffer in blocks at least this large.
constexpr std::size_t blockSize = 64 * 1024;
// An idle buffer grown past this by one long line is given back.
constexpr std::size_t keptCapacity = 1024 * 1024;

// Moves the bytes not yet handed out to the front.
void compact(LineReader& reader) {
    const std::size_t held = reader.end - reader.begin;
    if (reader.begin > 0 && held > 0) {
        std::memmove(reader.buffer.get(), reader.buffer.get() + reader.begin, held);
    }
    reader.begin = 0;
    reader.end = held;
}

bool resize(LineReader& reader, std::size_t capacity) {
    compact(reader); // so that a copying realloc copies only what is held
    void* resized = std::realloc(reader.buffer.get(), capacity);
    if (resized == nullptr) return false;
    (void)reader.buffer.release(); // realloc has taken it over
    reader.buffer.reset(static_cast<char*>(resized));
    reader.capacity = capacity;
    return true;
}

// Makes room after the bytes held, a block or more while the limit allows;
// false when there is no room and the buffer cannot grow. Each byte of a line
// moves at most once to the front, and a growing buffer doubles, so a long
// line costs linear time.
bool makeRoom(LineReader& reader) {
    if (reader.begin == reader.end) {
        reader.begin = reader.end = 0;
        if (reader.capacity > keptCapacity) resize(reader, std::min(blockSize, reader.limit));
    }
    if (reader.capacity - reader.end >= blockSize) return true;
    const std::size_t held = reader.end - reader.begin;
    if (reader.begin > 0 && reader.capacity - held >= blockSize) {
        compact(reader);
        return true;
    }
    const std::size_t wanted =
        std::min(std::max(reader.capacity * 2, held + blockSize), reader.limit);
    if (wanted > reader.capacity && resize(reader, wanted)) return true;
    compact(reader);
    return reader.end < reader.capacity;
}

std::span<char> takeLine(LineReader& reader, std::size_t length, std::size_t terminator) {
    const std::span<char> line(reader.buffer.get() + reader.begin, length);
    reader.begin += length + terminator;
    reader.scanned = 0;
    return line;
}

// A line that outgrew memory is dropped byte by byte as it arrives and ends
// as an empty line, which no reader takes for a command.
std::span<char> droppedLine(LineReader& reader, std::size_t length) {
    reader.dropping = false;
    return takeLine(reader, 0, length);
}

} // namespace

LineReader lineReader(ReadFunction read) {
    LineReader reader;
    reader.read = read;
    return reader;
}

std::optional<std::span<char>> nextLine(LineReader& reader) {
    for (;;) {
        char* start = reader.buffer.get() + reader.begin;
        const std::size_t held = reader.end - reader.begin;
        if (const void* feed = held > reader.scanned
                                   ? std::memchr(start + reader.scanned, '\n', held - reader.scanned)
                                   : nullptr) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(feed) - start);
            if (reader.dropping) return droppedLine(reader, length + 1);
            const bool carriageReturn = length > 0 && start[length - 1] == '\r';
            return carriageReturn ? takeLine(reader, length - 1, 2) : takeLine(reader, length, 1);
        }
        reader.scanned = held;
        if (reader.ended) {
            if (reader.dropping) return droppedLine(reader, held);
            if (held == 0) return std::nullopt;
            return takeLine(reader, held, 0);
        }
        if (reader.dropping) {
            reader.begin = reader.end = reader.scanned = 0;
        } else if (!makeRoom(reader)) {
            reader.dropping = true;
            reader.begin = reader.end = reader.scanned = 0;
        }
        if (reader.capacity == 0) {
            // Not even a first block could be had: nothing can be read.
            reader.ended = true;
            reader.dropping = false;
            return std::nullopt;
        }
        const std::ptrdiff_t count =
            reader.read(reader.buffer.get() + reader.end, reader.capacity - reader.end);
        if (count < 0) {
            // A failing stream is not read again, and the bytes of a line it
            // cut short are no command.
            reader.ended = true;
            reader.dropping = false;
            reader.begin = reader.end;
            return std::nullopt;
        }
        if (count == 0) reader.ended = true;
        reader.end += static_cast<std::size_t>(count);
    }
}

} // namespace kestrum
