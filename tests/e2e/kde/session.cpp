#include "e2e/kde/session.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrum::kde_e2e {
namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The session's user, when the tests run as another (root).
std::string user() { return variable("KESTRUM_TEST_KDE_USER"); }

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

} // namespace

std::string display() { return variable("KESTRUM_TEST_KDE_DISPLAY"); }
std::string runtime() { return variable("KESTRUM_TEST_KDE_RUNTIME"); }

CommandLine asUser(const std::string& program, const std::vector<std::string>& arguments) {
    if (user().empty()) return {program, arguments};
    CommandLine line{"/usr/bin/setpriv",
                     {"--reuid=" + user(), "--regid=" + user(), "--clear-groups", program}};
    line.arguments.insert(line.arguments.end(), arguments.begin(), arguments.end());
    return line;
}

std::string makeFolder() {
    char name[] = "/tmp/kestrum-kde-test-XXXXXX";
    if (mkdtemp(name) == nullptr) return {};
    const std::string folder = name;
    chmod(name, 0755);
    if (!user().empty()) {
        const auto id = static_cast<uid_t>(std::stoul(user()));
        if (chown(name, id, id) != 0) return {};
    }
    return folder;
}

void removeFolder(const std::string& folder) {
    if (folder.rfind("/tmp/kestrum-kde-test-", 0) == 0) {
        std::system(("rm -rf '" + folder + "'").c_str());
    }
}

testing::Child startInSession(const std::string& program, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment,
                              const std::string& socket) {
    std::vector<std::string> all = {"WAYLAND_DISPLAY=" + socket, "XDG_RUNTIME_DIR=" + runtime(),
                                    "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    all.insert(all.end(), environment.begin(), environment.end());
    const CommandLine line = asUser(program, arguments);
    return testing::startChild(line.program, line.arguments, all);
}

void stop(testing::Child& child) {
    if (child.pid <= 0) return;
    kill(child.pid, SIGTERM);
    testing::finish(child);
    child.pid = -1;
}

Kwin startKwin(const KwinSettings& settings) {
    Kwin kwin;
    kwin.folder = settings.folder.empty() ? makeFolder() : settings.folder;
    const std::string kwinProgram = variable("KESTRUM_TEST_KWIN");
    if (kwin.folder.empty() || kwinProgram.empty()) return kwin;
    std::string data;
    for (const std::string& folder : settings.dataFolders) data += folder + ":";
    data += "/usr/local/share:/usr/share";
    // As a session's KWin has: an applications menu (xdg/menus; a Plasma
    // session's is plasma-applications.menu), among whose applications KWin
    // 6 looks for the .desktop file that trusts a program; and a session bus
    // of its own, at its folder's "bus", so that an agent that asks the bus
    // for KWin finds this one and no other. The bus outlives a KWin stopped
    // with its folder kept, as a session's bus outlives a restart of its
    // KWin. Its own log, not a pipe that a chatty KWin would fill, and the
    // pids for the stop.
    const std::string script =
        "kill -0 \"$(cat \"$0/bus-pid\" 2>/dev/null)\" 2>/dev/null || "
        "dbus-daemon --session --fork --nopidfile --print-pid --address=\"unix:path=$0/bus\" "
        "> \"$0/bus-pid\" 2> /dev/null || exit 1; "
        "echo $$ > \"$0/pid\"; exec \"$1\" --virtual --socket auth-1 "
        "--width 640 --height 480 --no-lockscreen --no-global-shortcuts "
        "--no-kactivities > \"$0/kwin.log\" 2>&1";
    kwin.bus = "unix:path=" + kwin.folder + "/bus";
    const CommandLine line = asUser("/bin/sh", {"-c", script, kwin.folder, kwinProgram});
    kwin.process = testing::startChild(
        line.program, line.arguments,
        {"HOME=" + kwin.folder, "XDG_RUNTIME_DIR=" + kwin.folder, "XDG_CONFIG_HOME=" + kwin.folder,
         "XDG_CACHE_HOME=" + kwin.folder + "/cache", "XDG_DATA_HOME=" + kwin.folder + "/data",
         "XDG_DATA_DIRS=" + data, "XDG_CONFIG_DIRS=" KESTRUM_TEXT_FIELDS "/xdg:/etc/xdg", "KWIN_COMPOSE=Q",
         "DBUS_SESSION_BUS_ADDRESS=" + kwin.bus,
         std::string("KWIN_WAYLAND_NO_PERMISSION_CHECKS=") + (settings.permissionChecks ? "" : "1")});
    const std::string socket = kwin.folder + "/auth-1";
    for (int i = 0; i < 200 && !exists(socket); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (exists(socket)) kwin.socket = socket;
    return kwin;
}

void stopKwin(Kwin& kwin, bool keepFolder) {
    const std::string pid = contents(kwin.folder + "/pid");
    if (!pid.empty()) kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
    if (kwin.process.pid > 0) testing::finish(kwin.process);
    kwin.process.pid = -1;
    kwin.socket.clear();
    if (keepFolder) return;
    const std::string bus = contents(kwin.folder + "/bus-pid");
    if (!bus.empty()) kill(static_cast<pid_t>(std::stol(bus)), SIGTERM);
    // KWin may still write its settings as it goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    removeFolder(kwin.folder);
}

} // namespace kestrum::kde_e2e
