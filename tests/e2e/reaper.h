// What the end-to-end tests start stays theirs to end: the test process is
// the subreaper of everything it starts, so that a process whose parent went
// first (sway's swaybg, a terminal's shell) comes back to it rather than to
// init, and at the end it ends and reaps every descendant that is left.
#pragma once

namespace kestrum::e2e {

// Makes the calling process the reaper of its orphaned descendants.
void adoptOrphans();

// Ends every child still running (SIGTERM, then SIGKILL after a few seconds)
// and reaps every child, running or not.
void endDescendants();

} // namespace kestrum::e2e
