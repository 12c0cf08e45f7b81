// What a full JSON reader makes of a line, in the terms of a command record:
// the reference that the serve loop's own reader is checked against. It
// reads the whole document into a tree, then looks the keys up in it.
#pragma once

#include "core/text.h"
#include "serve/command_parser.h"
#include "support/parsed_command.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kestrum::testing {

// The record described as describe() does, or nothing for a line that is no
// command.
inline std::optional<std::string> referenceRecord(std::string_view line) {
    using nlohmann::json;
    const std::string text = repairUtf8(line);
    // The reader takes a zero byte for the end of its input.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    bool tooDeep = false;
    const json::parser_callback_t watchDepth = [&tooDeep](int depth, json::parse_event_t event,
                                                          json&) {
        // `depth` containers are open around one that starts.
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= maxNesting) {
            tooDeep = true;
        }
        return true;
    };
    const json document = json::parse(text, watchDepth, false);
    if (document.is_discarded() || !document.is_object() || tooDeep) return std::nullopt;
    CommandRecord record;
    for (std::size_t key = 0; key < keyNames.size(); ++key) {
        const auto found = document.find(std::string(keyNames[key]));
        if (found == document.end()) continue;
        record.given |= static_cast<std::uint16_t>(1U << key);
        Value& value = record.values[key];
        if (found->is_boolean()) {
            value = {Value::Kind::number, found->get<bool>() ? 1.0 : 0.0, {}};
        } else if (found->is_number()) {
            value = {Value::Kind::number, found->get<double>(), {}};
        } else if (found->is_string()) {
            value = {Value::Kind::string, 0, found->get_ref<const std::string&>()};
        } else {
            value = {Value::Kind::other, 0, {}};
        }
    }
    return describe(record);
}

// The record the serve loop's reader makes of the same line, described.
inline std::optional<std::string> servedRecord(std::string_view line) {
    const ParsedCommand parsed{std::string(line)};
    if (!parsed.read) return std::nullopt;
    return describe(parsed.record);
}

} // namespace kestrum::testing
