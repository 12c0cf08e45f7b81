// A wlroots compositor that makes its seat only with the first input device
// (phoc of Debian 12, started headless here with no device): until a seat is
// there no device of the agent's can be made, and a new `status` and a
// `serve` that has run all along must say the same, before and after it
// appears. A later phoc has its seat from the start: they agree all along.
#include <gtest/gtest.h>

#include "support/child.h"

#include <wayland-client.h>
#include <wlr-virtual-pointer-unstable-v1-client.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace kestrum::wayland_e2e {
namespace {

using namespace std::chrono_literals;

struct Phoc {
    int pid = -1;
    std::string folder, display;
};

Phoc startPhoc() {
    Phoc phoc;
    char name[] = "/tmp/kestrum-phoc-XXXXXX";
    if (mkdtemp(name) == nullptr) return phoc;
    phoc.folder = name;
    const std::string runtime = phoc.folder + "/run";
    mkdir(runtime.c_str(), 0700);
    std::ofstream(phoc.folder + "/phoc.ini") << "[core]\nxwayland=false\n";
    std::vector<std::string> args = {"phoc", "-C", phoc.folder + "/phoc.ini"};
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + phoc.folder,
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
    if (posix_spawnp(&phoc.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        phoc.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    const std::string socket = runtime + "/wayland-0";
    struct stat info {};
    for (int i = 0; i < 200 && phoc.pid > 0 && stat(socket.c_str(), &info) != 0; ++i) {
        std::this_thread::sleep_for(25ms);
    }
    if (stat(socket.c_str(), &info) == 0) phoc.display = socket;
    return phoc;
}

void stopPhoc(Phoc& phoc) {
    if (phoc.pid > 0) {
        kill(phoc.pid, SIGTERM);
        waitpid(phoc.pid, nullptr, 0);
    }
    if (!phoc.folder.empty()) std::system(("rm -rf " + phoc.folder).c_str());
}

// A client of the test's own with a virtual pointer on no seat in particular:
// the compositor makes its seat for it.
struct PointerClient {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    zwlr_virtual_pointer_manager_v1* manager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    ~PointerClient() {
        if (pointer != nullptr) zwlr_virtual_pointer_v1_destroy(pointer);
        if (manager != nullptr) zwlr_virtual_pointer_manager_v1_destroy(manager);
        if (registry != nullptr) wl_registry_destroy(registry);
        if (display != nullptr) wl_display_disconnect(display);
    }
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
    auto* client = static_cast<PointerClient*>(data);
    if (std::string(interface) == zwlr_virtual_pointer_manager_v1_interface.name) {
        client->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

bool addPointer(PointerClient& client, const std::string& display) {
    client.display = wl_display_connect(display.c_str());
    if (client.display == nullptr) return false;
    client.registry = wl_display_get_registry(client.display);
    wl_registry_add_listener(client.registry, &registryListener, &client);
    wl_display_roundtrip(client.display);
    if (client.manager == nullptr) return false;
    client.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(client.manager, nullptr);
    return wl_display_roundtrip(client.display) >= 0;
}

void noteSeat(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
    if (std::string(interface) == wl_seat_interface.name) *static_cast<bool*>(data) = true;
}
void noteNothing(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener seatListener{noteSeat, noteNothing};

// Whether the compositor offers a seat: phoc of Debian 12 makes it only with
// the first input device, later ones at once.
bool offersSeat(const std::string& display) {
    wl_display* d = wl_display_connect(display.c_str());
    if (d == nullptr) return false;
    bool found = false;
    wl_registry* registry = wl_display_get_registry(d);
    wl_registry_add_listener(registry, &seatListener, &found);
    wl_display_roundtrip(d);
    wl_registry_destroy(registry);
    wl_display_disconnect(d);
    return found;
}

std::string statusOf(const std::string& display) {
    return kestrum::testing::runChild(KESTRUM_BINARY, {"status"}, {},
                                      {"WAYLAND_DISPLAY=" + display, "KESTRUM_BACKEND="})
        .out;
}

std::string send(kestrum::testing::Child& agent, const std::string& command) {
    kestrum::testing::writeAll(agent, command + "\n");
    return kestrum::testing::readLine(agent);
}

TEST(Phoc, StatusAndServeAgreeBeforeAndAfterTheSeatAppears) {
    if (std::system("command -v phoc >/dev/null 2>&1") != 0) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") FAIL() << "phoc is not installed";
        GTEST_SKIP() << "phoc is not installed";
    }
    Phoc phoc = startPhoc();
    ASSERT_FALSE(phoc.display.empty()) << "phoc did not start";
    kestrum::testing::Child agent = kestrum::testing::startChild(
        KESTRUM_BINARY, {"serve"}, {"WAYLAND_DISPLAY=" + phoc.display, "KESTRUM_BACKEND="});
    ASSERT_EQ(kestrum::testing::readLine(agent), "ready");

    // Before any device: both agree, on whatever this phoc offers.
    const bool seated = offersSeat(phoc.display);
    const std::string before = seated ? "ok" : "err accessibility";
    EXPECT_NE(statusOf(phoc.display).find(seated ? "\"accessibility\":true"
                                                 : "\"accessibility\":false"),
              std::string::npos);
    EXPECT_EQ(send(agent, R"({"op":"move","x":10,"y":10})"), before);
    EXPECT_EQ(send(agent, R"({"op":"text","s":"a"})"), before);

    PointerClient client;
    ASSERT_TRUE(addPointer(client, phoc.display)) << "phoc offers no virtual pointer";
    std::this_thread::sleep_for(100ms);
    EXPECT_NE(statusOf(phoc.display).find("\"accessibility\":true"), std::string::npos);
    EXPECT_EQ(send(agent, R"({"op":"move","x":10,"y":10})"), "ok");
    EXPECT_EQ(send(agent, R"({"op":"text","s":"a\u4e2d"})"), "ok");

    const auto finished = kestrum::testing::finish(agent);
    EXPECT_EQ(finished.exitCode, 0);
    EXPECT_EQ(finished.err, "");
    stopPhoc(phoc);
}

} // namespace
} // namespace kestrum::wayland_e2e
