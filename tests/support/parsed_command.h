// A command record read from a line of text, for tests: it keeps the line,
// since the record's texts point into it.
#pragma once

#include "core/text.h"
#include "serve/command_parser.h"

#include <cstdio>
#include <string>

namespace kestrum::testing {

struct ParsedCommand {
    explicit ParsedCommand(std::string text)
        : line(std::move(text)), read(parseCommand(line, record)) {}
    ParsedCommand(const ParsedCommand&) = delete;
    ParsedCommand& operator=(const ParsedCommand&) = delete;

    std::string line;
    CommandRecord record;
    bool read;
};

// The record in one line: its keys in order, each with its value (a number
// written exactly, a text in quotes with control bytes escaped and bytes
// that are not UTF-8 read as U+FFFD, or "other").
inline std::string describe(const CommandRecord& record) {
    std::string text;
    for (std::size_t key = 0; key < keyNames.size(); ++key) {
        const Value& value = field(record, static_cast<Key>(key));
        if (value.kind == Value::Kind::absent) continue;
        if (!text.empty()) text += ' ';
        text += keyNames[key];
        text += '=';
        if (value.kind == Value::Kind::number) {
            char number[32];
            std::snprintf(number, sizeof number, "%.17g", value.number);
            text += number;
        } else if (value.kind == Value::Kind::string) {
            text += '"';
            // As every reader of a record's text reads it.
            for (const char c : repairUtf8(value.text)) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
                if (static_cast<unsigned char>(c) < 0x20) text += escape;
                else text += c;
            }
            text += '"';
        } else {
            text += "other";
        }
    }
    return text;
}

} // namespace kestrum::testing
