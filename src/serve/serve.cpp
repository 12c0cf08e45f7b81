#include "serve/serve.h"

#include "core/output.h"
#include "serve/command_parser.h"
#include "serve/dispatcher.h"
#include "serve/line_reader.h"

#include <new>

namespace kestrum {
namespace {

// A reply grown past this by one long echo is given back once it is out.
constexpr std::size_t keptReply = 64 * 1024;
// Room for every reply but an echo, so that no other reply needs memory
// once the command has run.
constexpr std::size_t usualReply = 64;

constexpr std::string_view memoryExhausted = "err memory exhausted";

// Memory that runs out while a line is read as a command or carried out
// ends that command alone: it is answered, and the next line is read. The
// actions allocate nothing and no backend lets an allocation failure out
// while input is held, so nothing stays down.
std::string_view answer(const Agent& agent, std::span<char> line, CommandRecord& record,
                        ReplyLine& reply) {
    try {
        if (parseCommand(line, record)) {
            run(agent, record, reply);
        } else {
            reply = "err parse invalid command";
        }
        return reply;
    } catch (const std::bad_alloc&) {
        return memoryExhausted;
    }
}

// The reply's room, made anew after a long echo; without memory for it a
// reply is still written, from what the command leaves.
void makeRoom(ReplyLine& reply) {
    try {
        if (reply.capacity() > keptReply) ReplyLine().swap(reply);
        reply.reserve(usualReply);
    } catch (const std::bad_alloc&) {
    }
}

} // namespace

void serve(const Agent& agent) {
    emit(agent, "ready");
    // The record and the reply serve line after line, so that a command
    // allocates nothing once they have grown to their usual size.
    CommandRecord record;
    ReplyLine reply;
    makeRoom(reply);
    // Lockstep: a line is read only once the reply to the one before it has
    // been written and flushed.
    LineReader reader = lineReader(agent.platform->streams.readInput);
    while (const std::optional<std::span<char>> line = nextLine(reader)) {
        emit(agent, answer(agent, *line, record, reply));
        makeRoom(reply);
    }
}

} // namespace kestrum
