// A private headless GNOME session (session.sh) for the tests, and the
// programs they run inside it: all as the session's own user, with nothing
// of the caller's environment but what is named.
#pragma once

#include "support/child.h"

#include <string>
#include <vector>

namespace kestrum::gnome_e2e {

struct Session {
    kestrum::testing::Child script; // session.sh; its input keeps the session alive
    std::string folder;
    std::vector<std::string> environment; // the session's variables, NAME=value
    std::vector<std::string> enter;       // the command that enters its namespaces, if any
    bool root = false;                    // the session runs as nobody
};

// Starts the session in a new folder, with the options of session.sh
// ("ibus", "two-monitors"), and waits until it answers; false (with the
// reason in `why`) when it did not start.
bool startSession(Session& session, std::string& why,
                  const std::vector<std::string>& options = {});
// Ends the session and every process in it, and removes its folder.
void stopSession(Session& session);

// A scratch folder inside the session's, which the session's user may write.
std::string scratchFolder(const Session& session, const std::string& name);

// Starts the program as the session's user, with the session's variables
// and the extra ones given, and nothing else of the caller's environment.
// Where the session has namespaces of its own, `inside` starts it in them
// (as the agent must be, to reach IBus there); a Wayland client needs not.
kestrum::testing::Child startInSession(const Session& session, const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& extra = {},
                                       bool inside = false);

} // namespace kestrum::gnome_e2e
