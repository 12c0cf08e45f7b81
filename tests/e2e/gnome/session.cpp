/*
 * Starts a session script under /bin/sh in a fresh /tmp folder, waits for it to report "ready",
 * then loads the environment entries and the enter-command words it leaves in that folder.
 * startInSession runs programs with that environment, optionally through the enter words, and as
 * user 65534 when the tests run as root. startSession must succeed before the other functions are
 * used, and stopSession finishes the script and deletes the folder.
 */
#include "e2e/gnome/session.h"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrum::gnome_e2e {

bool startSession(Session& session, std::string& why, const std::vector<std::string>& options) {
    // mkdtemp rewrites the XXXXXX in place, so this must be a writable array and not a literal
    // pointer.
    char name[] = "/tmp/kestrum-gnome-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        why = "no scratch folder";
        return false;
    }
    session.folder = name;
    session.root = geteuid() == 0;
    std::vector<std::string> arguments = {GNOME_SESSION_SCRIPT, session.folder};
    arguments.insert(arguments.end(), options.begin(), options.end());
    session.script = kestrum::testing::startChild("/bin/sh", arguments);
    // A timeout, an empty line or any other text fails; the script is then reaped and its stderr
    // is added to the reason.
    const std::string line = kestrum::testing::readLine(session.script, std::chrono::seconds(40));
    if (line != "ready") {
        const auto finished = kestrum::testing::finish(session.script);
        why = "the session did not start: " + line + "\n" + finished.err;
        return false;
    }
    // On this path and later ones the folder and script are already set, so the caller still needs
    // stopSession to clean up.
    std::ifstream variables(session.folder + "/run/env");
    for (std::string entry; std::getline(variables, entry);) {
        if (!entry.empty()) session.environment.push_back(entry);
    }
    std::ifstream enter(session.folder + "/enter");
    for (std::string word; enter >> word;) session.enter.push_back(word);
    // An empty env file fails even after "ready".
    return !session.environment.empty();
}

void stopSession(Session& session) {
    // The pid check and the resets below make a second call do nothing.
    if (session.script.pid > 0) kestrum::testing::finish(session.script);
    session.script = {};
    if (!session.folder.empty()) std::system(("rm -rf '" + session.folder + "'").c_str());
    session.folder.clear();
}

std::string scratchFolder(const Session& session, const std::string& name) {
    const std::string folder = session.folder + "/" + name;
    // A mkdir failure such as an existing folder is ignored; chmod then sets 0777 regardless of
    // umask, so user 65534 can write here.
    mkdir(folder.c_str(), 0777);
    chmod(folder.c_str(), 0777);
    return folder;
}

kestrum::testing::Child startInSession(const Session& session, const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& extra, bool inside) {
    std::vector<std::string> command;
    if (inside) command = session.enter;
    if (session.root) {
        command.insert(command.end(),
                       {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    command.insert(command.end(), {"/usr/bin/env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin",
                                   "LANG=C.UTF-8", "HOME=" + session.folder + "/run"});
    // env applies assignments in order, so an extra entry overrides a session entry of the same
    // name.
    for (const std::string& entry : session.environment) command.push_back(entry);
    for (const std::string& entry : extra) command.push_back(entry);
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The first word is a program of /usr/bin (nsenter, setpriv) or a path.
    const std::string first = command.front();
    command.erase(command.begin());
    // With inside false and not root, the command starts with "/usr/bin/env", which is absolute
    // and kept as is.
    return kestrum::testing::startChild(first.front() == '/' ? first : "/usr/bin/" + first,
                                        command);
}

} // namespace kestrum::gnome_e2e
