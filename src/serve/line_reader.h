// Splits standard input into lines: a line ends at a line feed, a carriage
// return just before it belongs to the terminator, and bytes after the last
// line feed form a last line. A line may be of any length.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace kestrum {

// Reads what is there into the buffer: the count, 0 at the end, negative on
// an error.
using ReadFunction = std::ptrdiff_t (*)(char* buffer, std::size_t capacity);

struct LineReader {
    ReadFunction read = nullptr;
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    std::size_t begin = 0;   // first byte not yet handed out
    std::size_t end = 0;     // one past the last byte read
    std::size_t scanned = 0; // bytes from begin known to hold no line feed
    bool ended = false;      // the end of input has been seen
};

LineReader lineReader(ReadFunction read);

// The next line without its terminator, valid until the next call; nothing
// at the end of input before any byte of a new line, or on a read error.
std::optional<std::string_view> nextLine(LineReader& reader);

} // namespace kestrum
