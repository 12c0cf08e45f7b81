// Where a point goes on a layout of monitors: mutter moves the pointer
// only within one monitor's screen cast, and an emulated pointer only
// within its regions.
#include "platform/linux/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrum::linuxdesk {
namespace {

// A wide monitor on the left and a smaller one to its right, lower.
constexpr Box left{0, 0, 1280, 800};
constexpr Box right{1280, 100, 1024, 768};

TEST(PlaceOnMonitors, APointGoesToTheWholePixelOfTheMonitorThatHoldsIt) {
    const Box layout[] = {left, right};
    const struct {
        const char* name;
        platform::Point point;
        std::size_t monitor;
        std::int32_t x, y;
    } cases[] = {
        {"inside the first", {123.4, 56.6}, 0, 123, 57},
        {"halves round away from zero", {300.5, 10.5}, 0, 301, 11},
        {"the first's last pixel", {1279.4, 799.4}, 0, 1279, 799},
        {"rounding onto the second", {1279.5, 400}, 1, 0, 300},
        {"inside the second", {1500, 500}, 1, 220, 400},
        {"below the second: its bottom row", {1500, 2000}, 1, 220, 767},
        {"right of the first, just above the second: the nearer", {1290, 95}, 1, 10, 0},
        {"right of the first, far above the second: the nearer", {1290, 20}, 0, 1279, 20},
        {"far to the left", {-5000, 300}, 0, 0, 300},
        {"far to the right and down", {1e300, 1e300}, 1, 1023, 767},
        {"far to the left and up", {-1e300, -1e300}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto place = placeOnMonitors(c.point, layout);
        ASSERT_TRUE(place.has_value()) << c.name;
        EXPECT_EQ(place->monitor, c.monitor) << c.name;
        EXPECT_EQ(place->x, c.x) << c.name;
        EXPECT_EQ(place->y, c.y) << c.name;
    }
}

TEST(PlaceOnMonitors, NothingGoesWhereThereIsNoNumberOrNoMonitor) {
    const Box layout[] = {left};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(placeOnMonitors({nan, 10}, layout));
    EXPECT_FALSE(placeOnMonitors({10, nan}, layout));
    EXPECT_FALSE(placeOnMonitors({10, 10}, {}));
    const Box empty[] = {{0, 0, 0, 0}};
    EXPECT_FALSE(placeOnMonitors({10, 10}, empty));
}

} // namespace
} // namespace kestrum::linuxdesk
