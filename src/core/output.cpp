#include "core/output.h"

namespace kestrum {

void emit(const Agent& agent, std::string_view line) {
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line);
    bytes.push_back('\n');
    agent.platform->streams.writeOutput(bytes);
    agent.platform->streams.flushOutput();
}

std::string jsonLine(const nlohmann::json& object) {
    if (!object.is_object()) return "{}";
    std::string text;
    try {
        // Objects keep their members in a sorted map, so every level comes
        // out in ascending byte order; text that is not valid UTF-8 throws.
        text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return "{}";
    }
    // A slash can only stand inside a string, so escaping every one in the
    // serialised text escapes exactly the slashes of keys and values.
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '/') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

void emitJSON(const Agent& agent, const nlohmann::json& object) { emit(agent, jsonLine(object)); }

} // namespace kestrum
