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

// A Wayland session is KWin's where KWin offers its fake input to the
// agent, and wlroots' (or one the agent cannot drive) otherwise.
TEST(DesktopChoice, AWaylandSessionIsKwinsWhereKwinOffersItsFakeInput) {
    const struct {
        bool (*kwin)();
        Desktop desktop;
    } cases[] = {
        {answers, Desktop::kde},
        {silent, Desktop::wayland},
    };
    for (const auto& c : cases) {
        asked = 0;
        EXPECT_EQ(chooseWaylandDesktop(c.kwin), c.desktop);
        EXPECT_EQ(asked, 1);
    }
}

} // namespace
} // namespace kestrum::linuxdesk
