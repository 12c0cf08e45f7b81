// The private KDE session that tests/e2e/kde/session starts around the
// tests, and the programs the tests run in it: the agent, the tests' own Qt
// text edit and foot, each as the session's user, and a second KWin of the
// tests' own for the authorisation by a .desktop file.
#pragma once

#include "support/child.h"

#include <string>
#include <vector>

namespace kestrum::kde_e2e {

// The session's socket (KESTRUM_TEST_KDE_DISPLAY), empty without a session.
std::string display();
// The runtime folder of the session's user.
std::string runtime();

// A command line that runs the program as the session's user: through
// setpriv when the tests run as root, as it is otherwise.
struct CommandLine {
    std::string program;
    std::vector<std::string> arguments;
};
CommandLine asUser(const std::string& program, const std::vector<std::string>& arguments);

// A folder the session's user may write in; removed by removeFolder.
std::string makeFolder();
void removeFolder(const std::string& folder);

// Starts a program of the session as its user, on the display given.
testing::Child startInSession(const std::string& program, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment,
                              const std::string& socket = display());

// Stops it: a signal, then waits until it is gone.
void stop(testing::Child& child);

// A KWin of the test's own, on a session bus of its own. With its
// permission checks on, it offers its fake input only to the programs that
// a .desktop file under one of the data folders names; without them, to
// every program of the user.
struct Kwin {
    testing::Child process;
    std::string folder; // its runtime folder, settings and log
    std::string socket; // a full path, once it accepts clients
    std::string bus;    // the address of its session bus, which it shares with no other KWin
};
struct KwinSettings {
    std::vector<std::string> dataFolders;
    bool permissionChecks = true;
    std::string folder; // a new one when empty; a stopped KWin's for its socket
};
Kwin startKwin(const KwinSettings& settings);
// Ends it and waits until it is gone; its folder is removed unless kept.
void stopKwin(Kwin& kwin, bool keepFolder = false);

} // namespace kestrum::kde_e2e
