#include "serve/command_parser.h"

#include "serve/json_tokens.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrum {
namespace {

using json::Cursor;
using json::next;
using json::RawText;
using json::skipBlanks;
using json::take;

// The key that a member's name is, if any. An escaped name is decoded aside,
// leaving the line as it is: a key has at most six bytes, and no escape
// stands for fewer than a sixth of its own bytes, so a longer name is no key.
std::optional<std::size_t> keyIndex(const RawText& name) {
    std::string_view text(name.begin, static_cast<std::size_t>(name.end - name.begin));
    char decoded[64];
    if (name.escaped) {
        if (text.size() > sizeof decoded) return std::nullopt;
        text = {decoded, json::decode(name.begin, name.end, decoded)};
    }
    for (std::size_t key = 0; key < keyNames.size(); ++key) {
        if (keyNames[key] == text) return key;
    }
    return std::nullopt;
}

// Reads a string, a number, true, false or null.
bool readScalar(Cursor& c, Value& value, RawText& text) {
    if (c.at == c.end) return false;
    switch (*c.at) {
    case '"':
        if (!json::readText(c, text)) return false;
        value = {Value::Kind::string, 0,
                 {text.begin, static_cast<std::size_t>(text.end - text.begin)}};
        return true;
    case 't':
        value = {Value::Kind::number, 1, {}};
        return json::takeWord(c, "true");
    case 'f':
        value = {Value::Kind::number, 0, {}};
        return json::takeWord(c, "false");
    case 'n':
        value = {Value::Kind::other, 0, {}};
        return json::takeWord(c, "null");
    default:
        value = {Value::Kind::number, 0, {}};
        return json::readNumber(c, value.number);
    }
}

// The keys whose texts hold escapes, one bit each: they are decoded once the
// whole line has proved to be JSON, and only the value given last.
using Escaped = std::uint16_t;

void keep(CommandRecord& record, Escaped& escaped, std::size_t key, const Value& value,
          bool textEscaped) {
    const auto bit = static_cast<std::uint16_t>(1U << key);
    record.values[key] = value;
    record.given |= bit;
    escaped = static_cast<Escaped>(textEscaped ? escaped | bit : escaped & ~bit);
}

// Reads the record's object, the cursor on its opening brace. The values of
// its own members are kept when their names are keys; arrays and objects
// below them are checked and skipped. It works in a loop, with the kinds of
// the open containers in an array on the stack, so that hostile nesting
// costs neither deep recursion nor heap.
bool readObject(Cursor& c, CommandRecord& record, Escaped& escaped) {
    // For each open container, outermost first: an object, or an array. Only
    // the entries below `depth` are ever read, and each is written first.
    std::array<bool, maxNesting> isObject;
    std::size_t depth = 0;
    isObject[depth++] = true;
    ++c.at;
    bool opened = true; // just past an opening bracket, not a comma
    for (;;) {
        skipBlanks(c);
        if (opened && take(c, isObject[depth - 1] ? '}' : ']')) {
            if (--depth == 0) return true;
        } else {
            std::optional<std::size_t> key; // of a member of the record itself
            if (isObject[depth - 1]) {
                RawText name;
                if (!next(c, '"') || !json::readText(c, name)) return false;
                skipBlanks(c);
                if (!take(c, ':')) return false;
                skipBlanks(c);
                if (depth == 1) key = keyIndex(name);
            }
            if (next(c, '{') || next(c, '[')) {
                if (key) keep(record, escaped, *key, {Value::Kind::other, 0, {}}, false);
                if (depth == maxNesting) return false;
                isObject[depth++] = *c.at == '{';
                ++c.at;
                opened = true;
                continue;
            }
            Value value;
            RawText text;
            if (!readScalar(c, value, text)) return false;
            if (key) keep(record, escaped, *key, value, text.escaped);
        }
        // A value is complete: a comma and the next one follow, or closing
        // brackets.
        for (;;) {
            skipBlanks(c);
            if (take(c, ',')) break;
            if (!take(c, isObject[depth - 1] ? '}' : ']')) return false;
            if (--depth == 0) return true;
        }
        opened = false;
    }
}

bool readLine(std::span<char> line, CommandRecord& record) {
    Cursor c{line.data(), line.data() + line.size()};
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (std::string_view(line.data(), line.size()).starts_with(byteOrderMark)) {
        c.at += byteOrderMark.size();
    }
    skipBlanks(c);
    if (!next(c, '{')) return false;
    Escaped escaped = 0;
    if (!readObject(c, record, escaped)) return false;
    skipBlanks(c);
    if (c.at != c.end) return false;
    for (std::size_t key = 0; escaped != 0; ++key, escaped >>= 1) {
        if ((escaped & 1) == 0) continue;
        std::string_view& text = record.values[key].text;
        char* begin = line.data() + (text.data() - line.data()); // where it stands in the line
        const char* end = json::decode(begin, begin + text.size(), begin);
        text = {begin, static_cast<std::size_t>(end - begin)};
    }
    return true;
}

} // namespace

// A line is read where it stands, whatever its bytes: outside strings a byte
// that is not ASCII is no JSON, and inside one it is text, which every
// reader of the record's texts reads as U+FFFD where it is not UTF-8. So a
// line costs no copy, however long it is.
bool parseCommand(std::span<char> line, CommandRecord& record) {
    record.given = 0;
    return readLine(line, record);
}

} // namespace kestrum
