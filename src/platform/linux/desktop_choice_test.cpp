// The desktop chosen at start-up from the environment.
#include "platform/linux/desktop_choice.h"

#include <gtest/gtest.h>

namespace kestrum::linuxdesk {
namespace {

int asked = 0;
bool answers() { ++asked; return true; }
bool silent() { ++asked; return false; }

TEST(DesktopChoice, TheOverrideTheSessionAndTheCompositorDecideInThatOrder) {
    const struct {
        const char* backend;
        const char* display;
        const char* socket;
        bool (*connectable)();
        Desktop desktop;
        int asks; // whether the compositor was tried
    } cases[] = {
        {nullptr, "wayland-1", nullptr, answers, Desktop::wayland, 1},
        {nullptr, nullptr, "5", answers, Desktop::wayland, 1},
        {nullptr, "wayland-1", nullptr, silent, Desktop::x11, 1}, // named, but nobody there
        {nullptr, nullptr, nullptr, answers, Desktop::x11, 0},
        {nullptr, "", "", answers, Desktop::x11, 0},              // set but empty
        {"x11", "wayland-1", nullptr, answers, Desktop::x11, 0},  // Xwayland on purpose
        {"wayland", nullptr, nullptr, silent, Desktop::wayland, 0},
        {"wayland", "wayland-1", nullptr, silent, Desktop::wayland, 0},
        {"gnome", nullptr, nullptr, silent, Desktop::gnome, 0},
        {"gnome", "wayland-1", nullptr, answers, Desktop::gnome, 0},
        {"kde", nullptr, nullptr, silent, Desktop::kde, 0},
        {"kde", "wayland-1", nullptr, answers, Desktop::kde, 0},
        {"KDE", "wayland-1", nullptr, answers, Desktop::wayland, 1},
        {"X11", "wayland-1", nullptr, answers, Desktop::wayland, 1}, // unknown: no override
        {"", nullptr, nullptr, answers, Desktop::x11, 0},
    };
    for (const auto& c : cases) {
        asked = 0;
        EXPECT_EQ(chooseDesktop(c.backend, c.display, c.socket, c.connectable), c.desktop)
            << (c.backend ? c.backend : "(unset)") << " " << (c.display ? c.display : "(unset)");
        EXPECT_EQ(asked, c.asks) << (c.backend ? c.backend : "(unset)");
    }
}

int kwinAsked = 0, devicesAsked = 0, busAsked = 0;
bool kwinOffers() { ++kwinAsked; return true; }
bool kwinLacks() { ++kwinAsked; return false; }
bool devicesOffered() { ++devicesAsked; return true; }
bool devicesMissing() { ++devicesAsked; return false; }
bool busOffers() { ++busAsked; return true; }
bool busLacks() { ++busAsked; return false; }

// KWin is asked first whether it offers the agent its fake input; then a
// compositor with the wlroots devices is driven through them even where
// the bus also offers mutter's interface; without them, mutter's interface
// is asked for, and the bus only then.
TEST(DesktopChoice, AWaylandSessionIsKwinsThenWlrootsThenMuttersAsEachAnswers) {
    const struct {
        const char* name;
        bool (*kwin)();
        bool (*devices)();
        bool (*bus)();
        Desktop desktop;
        int devicesAsks, busAsks;
    } cases[] = {
        {"KWin", kwinOffers, devicesOffered, busOffers, Desktop::kde, 0, 0},
        {"wlroots", kwinLacks, devicesOffered, busOffers, Desktop::wayland, 1, 0},
        {"mutter", kwinLacks, devicesMissing, busOffers, Desktop::gnome, 1, 1},
        {"neither", kwinLacks, devicesMissing, busLacks, Desktop::wayland, 1, 1},
    };
    for (const auto& c : cases) {
        kwinAsked = devicesAsked = busAsked = 0;
        EXPECT_EQ(chooseWaylandDesktop(c.kwin, c.devices, c.bus), c.desktop) << c.name;
        EXPECT_EQ(kwinAsked, 1) << c.name;
        EXPECT_EQ(devicesAsked, c.devicesAsks) << c.name;
        EXPECT_EQ(busAsked, c.busAsks) << c.name;
    }
}

} // namespace
} // namespace kestrum::linuxdesk
