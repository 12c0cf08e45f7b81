// The command dispatcher: what one command does, and the reply line that
// answers it.
#pragma once

#include "core/agent.h"
#include "serve/command_record.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrum {

// The text answering one command, without its line feed: "ok" or "err …".
// The serve loop keeps one from command to command, so that a reply costs no
// allocation once it has held the longest so far.
using ReplyLine = std::string;

// A command answered without any action.
struct Reply {
    std::string_view text;
};
// An op that names no operation, echoed in its reply.
struct UnknownOp {
    std::string_view op;
};

// The actions a command can call, with the arguments already coerced. Texts
// are the record's own, valid as long as it is.
struct MoveAction {
    platform::Point to;
};
struct ClickAction {
    platform::Point at;
    std::string_view button;
    std::int64_t count = 1;
};
struct DragAction {
    platform::Point from;
    platform::Point to;
};
struct ScrollAction {
    std::optional<platform::Point> at; // the pointer moves there first
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::int64_t count = 1;
};
struct TextAction {
    std::string_view text;
};
struct KeyAction {
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;
};

using Decision = std::variant<Reply, UnknownOp, MoveAction, ClickAction, DragAction,
                              ScrollAction, TextAction, KeyAction>;

// Judges one command without touching the desktop. isTrusted is asked once
// for every op but "ping", before any field of the op is read.
Decision decide(const CommandRecord& record, const std::function<bool()>& isTrusted);

// Carries out the decision and puts its reply into `reply`: an action
// answers "ok" once it has posted its last event, and an error when one of
// its events was not posted, or a character of its text not typed.
void perform(const Agent& agent, const Decision& decision, ReplyLine& reply);

// Executes one command and puts the line that answers it into `reply`. The
// Accessibility answer is asked afresh for every command but "ping".
void run(const Agent& agent, const CommandRecord& record, ReplyLine& reply);

// Appends the text with every control character and line or paragraph
// separator written as a JSON-style escape, so that it cannot break a reply
// in two, and bytes that are not UTF-8 as U+FFFD.
void appendSingleLine(std::string& line, std::string_view text);

} // namespace kestrum
