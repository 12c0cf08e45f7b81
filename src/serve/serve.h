// The serve verb: "ready", then one reply line for every command line until
// standard input ends.
#pragma once

#include "core/agent.h"
#include "serve/dispatcher.h"

#include <string_view>

namespace kestrum {

void serve(const Agent& agent);

// The reply to one input line, whatever it holds.
ReplyLine answer(const Agent& agent, std::string_view line);

} // namespace kestrum
