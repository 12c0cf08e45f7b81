#include <gtest/gtest.h>

#include "platform/linux/session_bus.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kestrum::linuxdesk {
namespace {

// Both desktops that live on the bus quiet GLib during the automatic
// choice; GLib aborts on a second log writer, so the second call must be
// none, and GLib's messages must still go nowhere.
TEST(QuietGLib, AskedAgainItKeepsGLibOffStandardError) {
    unsetenv("KESTRUM_DEBUG");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    quietGLib();
    quietGLib();
    g_warning("a warning GLib would print");
    g_message("a message GLib would print");
    g_printerr("an error line GLib would print\n");
    g_print("a line GLib would print\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A folder with a listening socket named "bus" in it, as a user's session
// bus has in the runtime folder.
class RuntimeFolder : public ::testing::Test {
public:
    void SetUp() override {
        char pattern[] = "/tmp/kestrum-bus-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        if (listener >= 0) close(listener);
        unlink((folder + "/bus").c_str());
        rmdir(folder.c_str());
    }
    void makeSocket() {
        listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = folder + "/bus";
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    void makeFile() { ASSERT_EQ(close(creat((folder + "/bus").c_str(), 0600)), 0); }
    std::string folder;
    int listener = -1;
};

TEST_F(RuntimeFolder, TheBusIsNamedByItsVariableOrByASocketInTheRuntimeFolder) {
    const struct {
        const char* name;
        const char* address; // null: unset
        bool runtime;        // XDG_RUNTIME_DIR names the folder
        void (RuntimeFolder::*make)();
        bool named;
    } cases[] = {
        {"address", "unix:path=/nowhere", false, nullptr, true},
        {"empty address, no runtime folder", "", false, nullptr, false},
        {"neither", nullptr, false, nullptr, false},
        {"runtime folder without a bus", nullptr, true, nullptr, false},
        {"runtime folder with a file called bus", nullptr, true, &RuntimeFolder::makeFile, false},
    };
    for (const auto& c : cases) {
        if (c.make != nullptr) (this->*c.make)();
        if (c.address != nullptr) setenv("DBUS_SESSION_BUS_ADDRESS", c.address, 1);
        else unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (c.runtime) setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(sessionBusNamed(), c.named) << c.name;
        unlink((folder + "/bus").c_str());
    }
    makeSocket();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    EXPECT_TRUE(sessionBusNamed()) << "runtime folder with the bus's socket";
}

} // namespace
} // namespace kestrum::linuxdesk
