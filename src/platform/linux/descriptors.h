// Pipes and descriptors that the agent shares with other programs: the
// applications that read or write a clipboard's data, and processes of the
// agent's own that outlive it, and the sockets to the desktop's servers.
// Linux's calls for them, in one place.
#pragma once

#include <sys/types.h>

namespace kestrum::linuxdesk {

// A pipe whose ends are closed on exec from the start, so that no program
// another thread starts meanwhile inherits them; false with errno set when
// there is none.
bool closeOnExecPipe(int ends[2]);

// Closes every descriptor from 3 up but the two named.
void closeAllBut(int first, int second);

// Takes back a SIGPIPE that is pending while blocked, so that a write to a
// reader that went away does not end the agent once it is unblocked.
void dropPendingPipeSignal();

// The process at the other end of a connected Unix socket, as the kernel
// saw it connect; 0 where it cannot be told.
pid_t peerProcess(int fd);

} // namespace kestrum::linuxdesk
