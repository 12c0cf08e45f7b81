// The tokens of strict JSON (RFC 8259), read where they stand in a line of
// UTF-8: the blanks between them, strings, numbers and the literal words.
// Every reader checks its token and steps past it; false means no JSON.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrum::json {

// The part of the line not yet read.
struct Cursor {
    char* at;
    char* end;
};

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline void skipBlanks(Cursor& c) {
    while (c.at != c.end && isBlank(*c.at)) ++c.at;
}

inline bool next(const Cursor& c, char expected) { return c.at != c.end && *c.at == expected; }

inline bool take(Cursor& c, char expected) {
    if (!next(c, expected)) return false;
    ++c.at;
    return true;
}

// true, false or null, as the word given.
bool takeWord(Cursor& c, std::string_view word);

// A string's content, between its quotes.
struct RawText {
    char* begin = nullptr;
    char* end = nullptr;
    bool escaped = false; // holds an escape, so decoding changes it
};

// Checks a string, the cursor on its opening quote, and steps past its
// closing quote. Bytes beyond ASCII must be known to be UTF-8.
bool readText(Cursor& c, RawText& text);

// Decodes checked string content to `out` and returns the end of what it
// wrote. `out` may be `from` itself: no escape is shorter than the bytes it
// stands for, so the writing never overtakes the reading.
char* decode(const char* from, const char* to, char* out);

// Checks a number and reads its value as a double; one too large for a
// double is refused, one too small to tell from zero is zero.
bool readNumber(Cursor& c, double& value);

} // namespace kestrum::json
