#include "serve/serve.h"

#include "core/output.h"
#include "serve/command_parser.h"
#include "serve/dispatcher.h"
#include "serve/line_reader.h"

namespace kestrum {
namespace {

// A reply grown past this by one long echo is given back once it is out.
constexpr std::size_t keptReply = 64 * 1024;

} // namespace

void serve(const Agent& agent) {
    emit(agent, "ready");
    // The record and the reply serve line after line, so that a command
    // allocates nothing once they have grown to their usual size.
    CommandRecord record;
    ReplyLine reply;
    // Lockstep: a line is read only once the reply to the one before it has
    // been written and flushed.
    LineReader reader = lineReader(agent.platform->streams.readInput);
    while (const std::optional<std::span<char>> line = nextLine(reader)) {
        if (parseCommand(*line, record)) {
            run(agent, record, reply);
        } else {
            reply = "err parse invalid command";
        }
        emit(agent, reply);
        if (reply.capacity() > keptReply) ReplyLine().swap(reply);
    }
}

} // namespace kestrum
