#include "serve/serve.h"

#include "core/output.h"
#include "serve/command_parser.h"
#include "serve/line_reader.h"

namespace kestrum {

ReplyLine answer(const Agent& agent, std::string_view line) {
    const std::optional<CommandRecord> record = parseCommand(line);
    if (!record) return "err parse invalid command";
    return run(agent, *record);
}

void serve(const Agent& agent) {
    emit(agent, "ready");
    // Lockstep: a line is read only once the reply to the one before it has
    // been written and flushed.
    LineReader reader = lineReader(agent.platform->streams.readInput);
    while (const std::optional<std::span<char>> line = nextLine(reader)) {
        emit(agent, answer(agent, std::string_view(line->data(), line->size())));
    }
}

} // namespace kestrum
