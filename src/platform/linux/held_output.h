// Writing to the parent while a backend keeps something set up between
// commands (keycodes bound to characters the layout lacks): a parent that
// stops reading, or closes its end, must not leave it set up. A stop signal
// while the write waits for the parent, and a pipe with no reader, put the
// state back before they end the process, as they would have ended it.
#pragma once

#include <string_view>

namespace kestrum::linuxdesk {

// Writes all of the bytes to the descriptor, as a plain write does. While
// posix's standing hold is held, the write waits for room in the pipe and
// for a stop signal at once: a stop runs `tidy`, which puts the backend's
// state back and then ends the process by the signal. A write that finds no
// reader runs `tidy` and ends the process by SIGPIPE, as a plain write
// would have; where SIGPIPE is ignored, the bytes are dropped as ever.
void writeTidyingOnStop(int fd, std::string_view bytes, void (*tidy)());

} // namespace kestrum::linuxdesk
