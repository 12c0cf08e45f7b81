// Splits standard input into lines: a line ends at a line feed, a carriage
// return just before it belongs to the terminator, and bytes after the last
// line feed form a last line. A line may be of any length that memory holds.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

namespace kestrum {

// Reads what is there into the buffer: the count, 0 at the end, negative on
// an error.
using ReadFunction = std::ptrdiff_t (*)(char* buffer, std::size_t capacity);

struct FreeBytes {
    void operator()(char* bytes) const { std::free(bytes); }
};

struct LineReader {
    ReadFunction read = nullptr;
    // Grown with realloc, which can often extend a long line's buffer where
    // it stands instead of copying it.
    std::unique_ptr<char, FreeBytes> buffer;
    std::size_t capacity = 0;
    std::size_t begin = 0;   // first byte not yet handed out
    std::size_t end = 0;     // one past the last byte read
    std::size_t scanned = 0; // bytes from begin known to hold no line feed
    bool ended = false;      // the end of input has been seen
    bool dropping = false;   // the line being read outgrew memory
    // Most bytes the buffer may take; the growth that memory refuses has the
    // same effect as this limit.
    std::size_t limit = static_cast<std::size_t>(-1);
};

LineReader lineReader(ReadFunction read);

// The next line without its terminator, valid until the next call, which
// the caller may change in place; nothing at the end of input before any
// byte of a new line, or on a read error. A line too long to hold is
// dropped up to its end and handed out empty, so that it is still answered.
std::optional<std::span<char>> nextLine(LineReader& reader);

} // namespace kestrum
