// The emulated-input client against a server of the tests' own, made with
// libeis as compositors make theirs: it runs in a thread, offers one seat
// with a keyboard (with a keymap) and an absolute pointer over two
// monitors, records what arrives, and pauses, resumes, goes away or stops
// answering pings when told.
#include "platform/linux/ei_devices.h"

#include <gtest/gtest.h>

#include <libeis.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrum::linuxdesk {
namespace {

using namespace std::chrono_literals;

constexpr const char* servedKeymap = "xkb_keymap { xkb_keycodes { include \"evdev\" }; };";
constexpr Box servedRegions[] = {{0, 0, 1280, 800}, {1280, 100, 1024, 768}};

class Server {
public:
    explicit Server(bool withPointer = true) : withPointer(withPointer) {
        context = eis_new(nullptr);
        eis_setup_backend_fd(context);
        clientFd = eis_backend_fd_add_client(context);
        pipe(wake);
        thread = std::thread([this] { run(); });
    }
    ~Server() {
        perform([this] { stopping = true; });
        thread.join();
        close(wake[0]);
        close(wake[1]);
    }
    // The client's end of a new connection, for ei::connect.
    int takeClientFd() { return std::exchange(clientFd, -1); }

    // Runs the action in the server's thread and waits until it has.
    void perform(std::function<void()> action) {
        std::unique_lock lock(mutex);
        bool done = false;
        commands.push_back([&] {
            action();
            done = true;
        });
        write(wake[1], "x", 1);
        changed.wait(lock, [&] { return done; });
    }
    std::vector<std::string> received() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
    // The pointer goes, as when a compositor's monitors change; a new one
    // comes in its place.
    void removePointer() {
        perform([this] {
            eis_device_remove(devices.back());
            eis_device_unref(devices.back());
            devices.pop_back();
        });
    }
    void addPointer() { perform([this] { addDevice(pointerDevice()); }); }
    // The server reads nothing for a while, as a compositor that hangs.
    void stall(std::chrono::milliseconds time) {
        perform([this, time] { stalled = time; });
    }
    void goAway() {
        perform([this] { eis_client_disconnect(client); });
    }

private:
    void note(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }

    eis_device* newDevice(const char* name) {
        eis_device* device = eis_seat_new_device(seat);
        eis_device_configure_name(device, name);
        return device;
    }

    void addDevices() {
        eis_device* keyboard = newDevice("keyboard");
        eis_device_configure_capability(keyboard, EIS_DEVICE_CAP_KEYBOARD);
        const int fd = memfd_create("keymap", MFD_CLOEXEC);
        const std::size_t size = std::strlen(servedKeymap) + 1;
        write(fd, servedKeymap, size);
        eis_keymap* keymap = eis_device_new_keymap(keyboard, EIS_KEYMAP_TYPE_XKB, fd, size);
        eis_keymap_add(keymap);
        eis_keymap_unref(keymap);
        close(fd);
        addDevice(keyboard);
        if (withPointer) addDevice(pointerDevice());
    }

    eis_device* pointerDevice() {
        eis_device* pointer = newDevice("pointer");
        for (auto cap : {EIS_DEVICE_CAP_POINTER_ABSOLUTE, EIS_DEVICE_CAP_BUTTON,
                         EIS_DEVICE_CAP_SCROLL}) {
            eis_device_configure_capability(pointer, cap);
        }
        for (const Box& box : servedRegions) {
            eis_region* region = eis_device_new_region(pointer);
            eis_region_set_offset(region, box.x, box.y);
            eis_region_set_size(region, box.width, box.height);
            eis_region_add(region);
            eis_region_unref(region);
        }
        return pointer;
    }

    void addDevice(eis_device* device) {
        devices.push_back(device);
        eis_device_add(device);
        eis_device_resume(device);
    }

    void handle(eis_event* event) {
        switch (eis_event_get_type(event)) {
        case EIS_EVENT_CLIENT_CONNECT:
            client = eis_event_get_client(event);
            eis_client_connect(client);
            seat = eis_client_new_seat(client, "seat");
            for (auto cap : {EIS_DEVICE_CAP_KEYBOARD, EIS_DEVICE_CAP_POINTER_ABSOLUTE,
                             EIS_DEVICE_CAP_BUTTON, EIS_DEVICE_CAP_SCROLL}) {
                eis_seat_configure_capability(seat, cap);
            }
            eis_seat_add(seat);
            break;
        case EIS_EVENT_SEAT_BIND:
            if (devices.empty()) addDevices();
            break;
        case EIS_EVENT_KEYBOARD_KEY:
            note("key " + std::to_string(eis_event_keyboard_get_key(event)) +
                 (eis_event_keyboard_get_key_is_press(event) ? " down" : " up"));
            break;
        case EIS_EVENT_BUTTON_BUTTON:
            note("button " + std::to_string(eis_event_button_get_button(event)) +
                 (eis_event_button_get_is_press(event) ? " down" : " up"));
            break;
        case EIS_EVENT_POINTER_MOTION_ABSOLUTE:
            note("motion " + std::to_string(eis_event_pointer_get_absolute_x(event)) + " " +
                 std::to_string(eis_event_pointer_get_absolute_y(event)));
            break;
        case EIS_EVENT_SCROLL_DISCRETE:
            note("wheel " + std::to_string(eis_event_scroll_get_discrete_dx(event)) + " " +
                 std::to_string(eis_event_scroll_get_discrete_dy(event)));
            break;
        case EIS_EVENT_FRAME: note("frame"); break;
        default: break;
        }
    }

    void run() {
        while (true) {
            pollfd fds[2] = {{eis_get_fd(context), POLLIN, 0}, {wake[0], POLLIN, 0}};
            poll(fds, 2, 100);
            if (fds[1].revents & POLLIN) {
                char byte;
                read(wake[0], &byte, 1);
            }
            eis_dispatch(context);
            while (eis_event* event = eis_get_event(context)) {
                handle(event);
                eis_event_unref(event);
            }
            std::unique_lock lock(mutex);
            for (auto& command : commands) command();
            commands.clear();
            changed.notify_all();
            if (stopping) break;
            if (stalled.count() > 0) {
                lock.unlock();
                std::this_thread::sleep_for(std::exchange(stalled, {}));
            }
        }
        for (eis_device* d : devices) eis_device_unref(d);
        if (seat != nullptr) eis_seat_unref(seat);
        eis_unref(context);
    }

    bool withPointer;
    eis* context = nullptr;
    int clientFd = -1;
    int wake[2] = {-1, -1};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::function<void()>> commands;
    std::vector<std::string> events;
    eis_client* client = nullptr;
    eis_seat* seat = nullptr;
    std::vector<eis_device*> devices;
    std::chrono::milliseconds stalled{0};
    bool stopping = false;
};

// Polls the connection until the condition holds, for at most two seconds.
template <typename Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 200; ++i) {
        ei::connected();
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class EmulatedInput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ei::connect(server.takeClientFd(), 2.0)); }
    void TearDown() override { ei::disconnect(); }
    Server server;
};

TEST_F(EmulatedInput, ReadsTheKeymapAndTheRegionsTheServerGives) {
    EXPECT_TRUE(ei::usable());
    EXPECT_EQ(ei::keymap(), servedKeymap);
    const auto regions = ei::regions();
    ASSERT_EQ(regions.size(), std::size(servedRegions));
    for (std::size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(regions[i].x, servedRegions[i].x) << i;
        EXPECT_EQ(regions[i].y, servedRegions[i].y) << i;
        EXPECT_EQ(regions[i].width, servedRegions[i].width) << i;
        EXPECT_EQ(regions[i].height, servedRegions[i].height) << i;
    }
}

// Once settled, the server has every event, each closed by a frame; a point
// lands on the whole pixel of the monitor that holds it, or of the nearest.
TEST_F(EmulatedInput, EachEventReachesTheServerInAFrameOfItsOwnBeforeSettleReturns) {
    const struct {
        const char* name;
        std::function<bool()> send;
        std::string arrives;
    } cases[] = {
        {"key down", [] { return ei::key(30, true); }, "key 30 down"},
        {"key up", [] { return ei::key(30, false); }, "key 30 up"},
        {"button", [] { return ei::button(0x111, true); }, "button 273 down"},
        {"motion to a whole pixel", [] { return ei::motion({123.4, 56.6}); },
         "motion 123.000000 57.000000"},
        {"motion on the second monitor", [] { return ei::motion({1500, 500}); },
         "motion 1500.000000 500.000000"},
        {"motion beyond every monitor", [] { return ei::motion({1e9, -1e9}); },
         "motion 2303.000000 100.000000"},
        {"wheel down", [] { return ei::wheel(false, 3); }, "wheel 0 360"},
        {"wheel left", [] { return ei::wheel(true, -1); }, "wheel -120 0"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.send()) << c.name;
        ASSERT_TRUE(ei::settle()) << c.name;
        EXPECT_EQ(server.received(), (std::vector<std::string>{c.arrives, "frame"})) << c.name;
    }
}

// A device the server takes away is not used; one it adds is.
TEST_F(EmulatedInput, WithoutItsPointerTheServerTakesNoEventsUntilANewOneComes) {
    server.removePointer();
    ASSERT_TRUE(eventually([] { return !ei::usable(); }));
    EXPECT_TRUE(ei::connected());
    EXPECT_FALSE(ei::motion({10, 10}));
    EXPECT_FALSE(ei::button(0x110, true));
    EXPECT_FALSE(ei::wheel(false, 1));
    ASSERT_TRUE(ei::settle());
    EXPECT_EQ(server.received(), std::vector<std::string>{});
    server.addPointer();
    ASSERT_TRUE(eventually([] { return ei::usable(); }));
    EXPECT_TRUE(ei::motion({10, 10}));
    ASSERT_TRUE(ei::settle());
    EXPECT_EQ(server.received(), (std::vector<std::string>{"motion 10.000000 10.000000", "frame"}));
}

// Every call answers false once the server is gone, and a new connection
// works as the first did.
TEST_F(EmulatedInput, AServerThatGoesAwayIsNoticedAndANewConnectionWorks) {
    server.goAway();
    ASSERT_TRUE(eventually([] { return !ei::connected(); }));
    EXPECT_FALSE(ei::usable());
    EXPECT_FALSE(ei::key(30, true));
    EXPECT_FALSE(ei::button(0x110, true));
    EXPECT_FALSE(ei::motion({1, 1}));
    EXPECT_FALSE(ei::wheel(false, 1));
    EXPECT_FALSE(ei::settle(0.2));
    Server another;
    ASSERT_TRUE(ei::connect(another.takeClientFd(), 2.0));
    EXPECT_TRUE(ei::key(2, true));
    ASSERT_TRUE(ei::settle());
    EXPECT_EQ(another.received(), (std::vector<std::string>{"key 2 down", "frame"}));
}

TEST_F(EmulatedInput, SettleFailsWhenTheServerDoesNotAnswerInTime) {
    server.stall(600ms);
    EXPECT_TRUE(ei::key(30, true));
    EXPECT_FALSE(ei::settle(0.2));
    // Once it reads again, the key and a new round trip get there.
    EXPECT_TRUE(ei::settle(2.0));
    EXPECT_EQ(server.received(), (std::vector<std::string>{"key 30 down", "frame"}));
}

// A server that offers a keyboard but no absolute pointer cannot be driven:
// the connection is given up.
TEST(EmulatedInputWithoutPointer, IsNoConnection) {
    Server keyboardOnly(false);
    EXPECT_FALSE(ei::connect(keyboardOnly.takeClientFd(), 0.3));
    EXPECT_FALSE(ei::connected());
    EXPECT_FALSE(ei::key(30, true));
}

} // namespace
} // namespace kestrum::linuxdesk
