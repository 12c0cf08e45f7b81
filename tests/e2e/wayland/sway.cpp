#include "e2e/wayland/sway.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <X11/Xlib.h>

#include <fstream>
#include <thread>
#include <vector>

namespace kestrum::wayland_e2e {
namespace {

constexpr const char* configuration = "output * resolution 1280x720 position 0 0\n"
                                      "default_border none\n"
                                      "focus_follows_mouse no\n"
                                      "output * bg #000000 solid_color\n";

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Xwayland lets in its own user only; the tests run as root while sway runs
// as nobody, so a process of nobody's lets root in as well.
bool letRootIn(const std::string& display) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        Display* d = XOpenDisplay(display.c_str());
        if (d == nullptr) _exit(2);
        XServerInterpretedAddress address{9, 4, const_cast<char*>("localuser"), const_cast<char*>("root")};
        XHostAddress host{FamilyServerInterpreted, sizeof address, reinterpret_cast<char*>(&address)};
        XAddHost(d, &host);
        XSync(d, False);
        XCloseDisplay(d);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

Sway startSway(const std::string& folder, bool xwayland) {
    Sway sway;
    sway.folder = folder;
    if (sway.folder.empty()) {
        char name[] = "/tmp/kestrum-sway-XXXXXX";
        if (mkdtemp(name) == nullptr) return sway;
        sway.folder = name;
        chmod(name, 0711);
    }
    const std::string runtime = sway.folder + "/run";
    const std::string config = sway.folder + "/config";
    mkdir(runtime.c_str(), 0700);
    const std::string displayFile = runtime + "/display";
    std::ofstream(config) << configuration
                          << (xwayland ? "xwayland force\nexec sh -c 'echo $DISPLAY > " + displayFile + "'\n"
                                       : std::string("xwayland disable\n"));
    chmod(config.c_str(), 0644);
    const bool root = geteuid() == 0;
    if (root && chown(runtime.c_str(), 65534, 65534) != 0) return sway;
    std::vector<std::string> args;
    if (root) args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    args.insert(args.end(), {"sway", "-c", config});
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + sway.folder,
                                    "XDG_RUNTIME_DIR=" + runtime, "WLR_BACKENDS=headless",
                                    "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"};
    std::vector<char*> argv, envp;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&sway.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        sway.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    const std::string socket = runtime + "/wayland-1";
    for (int i = 0; i < 200 && sway.pid > 0 && !exists(socket); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (sway.pid > 0 && exists(socket)) {
        sway.display = socket;
    } else {
        stopSway(sway);
        return sway;
    }
    if (!xwayland) return sway;
    for (int i = 0; i < 200 && firstLine(displayFile).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    sway.x11Display = firstLine(displayFile);
    // Xwayland takes its socket before it accepts clients.
    for (int i = 0; i < 200 && !sway.x11Display.empty(); ++i) {
        if (!root || letRootIn(sway.x11Display)) return sway;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    sway.x11Display.clear();
    return sway;
}

void stopSway(Sway& sway) {
    if (sway.pid <= 0) return;
    kill(sway.pid, SIGTERM);
    int status = 0;
    while (waitpid(sway.pid, &status, 0) < 0 && errno == EINTR) {
    }
    sway.pid = -1;
    sway.display.clear();
}

std::string suiteDisplay() {
    const char* display = std::getenv("KESTRUM_TEST_WAYLAND_DISPLAY");
    return display != nullptr ? display : "";
}

} // namespace kestrum::wayland_e2e
