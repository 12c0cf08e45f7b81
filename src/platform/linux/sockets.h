// Reaching a display server or a compositor without hanging on it: a server
// that is stopped (SIGSTOP, a debugger) or hung still accepts connections
// into its backlog but never answers, and a client that waits for it waits
// for ever. Both Linux desktops give a new connection this long to answer
// before they count the server as unusable.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>

namespace kestrum::linuxdesk {

// How long a server may take to answer a new client, in seconds.
constexpr double answerSeconds = 2.0;

// The monotonic time by which a server that is asked now must have answered.
double answerDeadline();

// "<server> has not answered in 2 s (stopped or hung?)", for explanations.
std::string notAnswering(std::string_view server);

// A stream socket connected to the address before the deadline (a server
// whose backlog is full makes connect wait), or -1 with errno set
// (ETIMEDOUT when the deadline passed). Close-on-exec, and blocking again
// once connected.
int connectBy(const sockaddr* address, socklen_t length, double deadline);

// The same for a Unix socket at a path in the file system, or in the
// abstract namespace when the path begins with a NUL.
int connectUnixBy(const std::string& path, double deadline);

// True when the descriptor has something to read, or its other end closed
// or broke, before the deadline.
bool readableBy(int fd, double deadline);

} // namespace kestrum::linuxdesk
