#include "e2e/wayland/sway.h"

#include "e2e/reaper.h"

#include <gtest/gtest.h>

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
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <wayland-client.h>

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

void noteOutput(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
    if (std::string(interface) == wl_output_interface.name) *static_cast<bool*>(data) = true;
}
void ignoreRemoval(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener outputListener{noteOutput, ignoreRemoval};

// Whether sway offers an output yet: it takes clients a moment before it has
// made its headless one, and a test that starts in that moment on a busy
// machine finds no place for its window or its pointer.
bool offersOutput(const std::string& socket) {
    wl_display* display = wl_display_connect(socket.c_str());
    if (display == nullptr) return false;
    bool found = false;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &outputListener, &found);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return found;
}

} // namespace

Sway startSway(const std::string& folder, bool xwayland) {
    Sway sway;
    sway.folder = folder;
    if (sway.folder.empty()) {
        char name[] = "/tmp/kestrum-sway-XXXXXX";
        if (mkdtemp(name) == nullptr) return sway;
        sway.folder = name;
        sway.temporary = true;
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
    // setpriv asks for SIGTERM should the test process end first (a crash,
    // a timeout's kill), after taking nobody's identity under root.
    std::vector<std::string> args{"setpriv", "--pdeathsig", "TERM"};
    if (root) args.insert(args.end(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
    args.insert(args.end(), {"--", "sway", "-c", config});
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
    for (int i = 0; i < 400 && sway.pid > 0 && exists(socket) && !offersOutput(socket); ++i) {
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
    kill(sway.pid, SIGCONT); // a test may have stopped it
    int status = 0;
    while (waitpid(sway.pid, &status, 0) < 0 && errno == EINTR) {
    }
    sway.pid = -1;
    sway.display.clear();
}

Sway::Sway(Sway&& other) noexcept
    : pid(other.pid), folder(std::move(other.folder)), display(std::move(other.display)),
      x11Display(std::move(other.x11Display)), temporary(other.temporary) {
    other.pid = -1;
    other.temporary = false;
}

Sway& Sway::operator=(Sway&& other) noexcept {
    if (this != &other) {
        this->~Sway();
        new (this) Sway(std::move(other));
    }
    return *this;
}

Sway::~Sway() {
    stopSway(*this);
    std::error_code ignored;
    if (temporary) std::filesystem::remove_all(folder, ignored);
}

namespace {

// The test process's own sway, started when a test first asks for it and
// stopped after the last test.
struct SuiteSway {
    Sway sway;
    bool asked = false;
};

SuiteSway& suiteSway() {
    static SuiteSway suite;
    return suite;
}

// Whatever the tests started (agents, foot and its shell, sway's swaybg)
// ends after the last test, however the tests went.
class PrivateCompositor : public ::testing::Environment {
public:
    void SetUp() override { e2e::adoptOrphans(); }
    void TearDown() override {
        suiteSway().sway = Sway{};
        e2e::endDescendants();
    }
};

[[maybe_unused]] ::testing::Environment* const privateCompositor =
    ::testing::AddGlobalTestEnvironment(new PrivateCompositor);

} // namespace

std::string suiteDisplay() {
    SuiteSway& suite = suiteSway();
    if (!suite.asked) suite.sway = startSway();
    suite.asked = true;
    return suite.sway.display;
}

} // namespace kestrum::wayland_e2e
