#include "e2e/gnome/session.h"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrum::gnome_e2e {

bool startSession(Session& session, std::string& why, const std::vector<std::string>& options) {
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
    const std::string line = kestrum::testing::readLine(session.script, std::chrono::seconds(40));
    if (line != "ready") {
        const auto finished = kestrum::testing::finish(session.script);
        why = "the session did not start: " + line + "\n" + finished.err;
        return false;
    }
    std::ifstream variables(session.folder + "/run/env");
    for (std::string entry; std::getline(variables, entry);) {
        if (!entry.empty()) session.environment.push_back(entry);
    }
    return !session.environment.empty();
}

void stopSession(Session& session) {
    if (session.script.pid > 0) kestrum::testing::finish(session.script);
    session.script = {};
    if (!session.folder.empty()) std::system(("rm -rf '" + session.folder + "'").c_str());
    session.folder.clear();
}

std::string scratchFolder(const Session& session, const std::string& name) {
    const std::string folder = session.folder + "/" + name;
    mkdir(folder.c_str(), 0777);
    chmod(folder.c_str(), 0777);
    return folder;
}

kestrum::testing::Child startInSession(const Session& session, const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& extra) {
    std::vector<std::string> command;
    if (session.root) command = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    command.push_back("/usr/bin/env");
    command.push_back("-i");
    command.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
    command.push_back("LANG=C.UTF-8");
    command.push_back("HOME=" + session.folder + "/run");
    for (const std::string& entry : session.environment) command.push_back(entry);
    for (const std::string& entry : extra) command.push_back(entry);
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (session.root) return kestrum::testing::startChild("/usr/bin/setpriv", command);
    return kestrum::testing::startChild(command.front(),
                                        std::vector<std::string>(command.begin() + 1, command.end()));
}

} // namespace kestrum::gnome_e2e
