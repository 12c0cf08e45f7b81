#include "core/output.h"

#include <new>

namespace kestrum {

namespace {

// A buffer grown past this by one long line is given back once it is out.
constexpr std::size_t keptCapacity = 64 * 1024;

} // namespace

void emit(const Agent& agent, std::string_view line) {
    // The line and its feed leave in one write, from a buffer kept from line
    // to line: once it has held the longest line so far, a line costs no
    // allocation. Only the main thread writes output. Without memory for
    // the copy the line leaves in two writes, which a parent reads the same.
    static std::string bytes;
    const platform::StreamServices& streams = agent.platform->streams;
    try {
        bytes.assign(line);
        bytes.push_back('\n');
        streams.writeOutput(bytes);
    } catch (const std::bad_alloc&) {
        streams.writeOutput(line);
        streams.writeOutput("\n");
    }
    streams.flushOutput();
    if (bytes.capacity() > keptCapacity) std::string().swap(bytes);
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
