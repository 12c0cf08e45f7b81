// The Windows backend's own logic, without posting anything: key places,
// the absolute pointer mapping, the inputs of text and of the wheel, and
// stops arriving inside and outside an action.
#include "platform/windows/internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>

namespace kestrum::windows {
namespace {

// --- key places ---

struct PlaceCase {
    const char* name;
    std::uint16_t code;
    WORD scan;
    bool extended;
    WORD virtualKey;
    bool byLayout;
};

void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.name; }

class KeyPlaces : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(KeyPlaces, NameTheScanCodeAndVirtualKeyOfThePlace) {
    const PlaceCase& c = GetParam();
    const std::optional<KeyPlace> place = keyPlace(c.code);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->scan, c.scan);
    EXPECT_EQ(place->extended, c.extended);
    EXPECT_EQ(place->usVirtualKey, c.virtualKey);
    EXPECT_EQ(place->byLayout, c.byLayout);
}

INSTANTIATE_TEST_SUITE_P(
    Places, KeyPlaces,
    ::testing::Values(PlaceCase{"letterA", 0, 0x1E, false, 'A', true},
                      PlaceCase{"letterZ", 6, 0x2C, false, 'Z', true},
                      PlaceCase{"section", 10, 0x56, false, VK_OEM_102, true},
                      PlaceCase{"grave", 50, 0x29, false, VK_OEM_3, true},
                      PlaceCase{"returnKey", 36, 0x1C, false, VK_RETURN, false},
                      PlaceCase{"deleteIsBackspace", 51, 0x0E, false, VK_BACK, false},
                      PlaceCase{"commandIsTheWindowsKey", 55, 0x5B, true, VK_LWIN, false},
                      PlaceCase{"rightCommand", 54, 0x5C, true, VK_RWIN, false},
                      PlaceCase{"optionIsAlt", 58, 0x38, false, VK_LMENU, false},
                      PlaceCase{"rightOptionIsAltGr", 61, 0x38, true, VK_RMENU, false},
                      PlaceCase{"control", 59, 0x1D, false, VK_LCONTROL, false},
                      PlaceCase{"rightControl", 62, 0x1D, true, VK_RCONTROL, false},
                      PlaceCase{"shift", 56, 0x2A, false, VK_LSHIFT, false},
                      PlaceCase{"rightShiftIsNotExtended", 60, 0x36, false, VK_RSHIFT, false},
                      PlaceCase{"helpIsInsert", 114, 0x52, true, VK_INSERT, false},
                      PlaceCase{"upArrow", 126, 0x48, true, VK_UP, false},
                      PlaceCase{"keypadEight", 91, 0x48, false, VK_NUMPAD8, false},
                      PlaceCase{"keypadDivide", 75, 0x35, true, VK_DIVIDE, false},
                      PlaceCase{"keypadEnter", 76, 0x1C, true, VK_RETURN, false},
                      PlaceCase{"f13", 105, 0x64, false, VK_F13, false},
                      PlaceCase{"f20", 90, 0x6B, false, VK_F20, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyPlaces, CodesWithoutAKeyOfTheirOwnPressNothing) {
    for (const std::uint16_t code : {52, 63, 66, 68, 70, 71, 77, 108, 112, 127, 128, 500}) {
        EXPECT_FALSE(keyPlace(code)) << code;
    }
}

TEST(KeyPlaces, NoTwoCodesShareAPlace) {
    std::set<std::pair<WORD, bool>> seen;
    for (std::uint16_t code = 0; code < 128; ++code) {
        const std::optional<KeyPlace> place = keyPlace(code);
        if (!place) continue;
        EXPECT_TRUE(seen.insert({place->scan, place->extended}).second) << "code " << code;
    }
}

TEST(KeyPlaces, AKeyInputCarriesScanVirtualKeyAndTheExtendedFlag) {
    const KeyPlace up = *keyPlace(126);
    const INPUT down = keyInput(up, VK_UP, true);
    EXPECT_EQ(down.type, static_cast<DWORD>(INPUT_KEYBOARD));
    EXPECT_EQ(down.ki.wVk, VK_UP);
    EXPECT_EQ(down.ki.wScan, 0x48);
    EXPECT_EQ(down.ki.dwFlags, static_cast<DWORD>(KEYEVENTF_EXTENDEDKEY));
    // Never KEYEVENTF_SCANCODE: Wine would take the virtual key as 0.
    const INPUT release = keyInput(*keyPlace(0), 'Q', false);
    EXPECT_EQ(release.ki.wVk, 'Q');
    EXPECT_EQ(release.ki.dwFlags, static_cast<DWORD>(KEYEVENTF_KEYUP));
}

// --- the pointer ---

// Where Windows puts an absolute coordinate: pixel floor(n · size / 65536)
// from the desktop's origin.
long pixelOf(LONG normalized, int origin, int size) {
    return origin + static_cast<long>((static_cast<long long>(normalized) * size) / 65536);
}

TEST(AbsoluteCoordinates, EveryPixelMapsBackToItselfOnDesktopsOfManySizes) {
    for (const auto& [origin, size] : std::initializer_list<std::pair<int, int>>{
             {0, 1}, {0, 640}, {0, 1024}, {0, 1280}, {0, 1366}, {0, 1920}, {-1920, 3840},
             {0, 2160}, {0, 3000}, {-2560, 7680}, {0, 65535}, {0, 65536}}) {
        int missed = 0;
        for (int pixel = origin; pixel < origin + size; ++pixel) {
            const std::optional<LONG> normalized = absoluteCoordinate(pixel, origin, size);
            ASSERT_TRUE(normalized);
            ASSERT_GE(*normalized, 0);
            ASSERT_LE(*normalized, 65535);
            if (pixelOf(*normalized, origin, size) != pixel) ++missed;
        }
        EXPECT_EQ(missed, 0) << "desktop of " << size << " at " << origin;
    }
}

TEST(AbsoluteCoordinates, RoundToTheNearestPixelAndStayOnTheDesktop) {
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        long pixel;
    };
    for (const Case& c : {Case{100.5, 101}, Case{100.49999999999999, 100},
                          Case{0.49999999999999994, 0}, Case{-0.5, -1}, Case{-1e300, -1920},
                          Case{1e300, 1919}, Case{5000, 1919}, Case{-infinity, -1920},
                          Case{infinity, 1919}, Case{1919.4, 1919}}) {
        const std::optional<LONG> normalized = absoluteCoordinate(c.value, -1920, 3840);
        ASSERT_TRUE(normalized) << c.value;
        EXPECT_EQ(pixelOf(*normalized, -1920, 3840), c.pixel) << c.value;
    }
    EXPECT_FALSE(absoluteCoordinate(std::nan(""), 0, 1920));
}

// --- text and the wheel ---

TEST(UnicodeInputs, EveryUnitIsPressedAndReleasedInOrderAPairWhole) {
    const char16_t units[] = {u'a', 0xD83D, 0xDE00, u'\u0301'};
    INPUT inputs[8];
    ASSERT_EQ(unicodeInputs(units, 4, inputs), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(inputs[i].type, static_cast<DWORD>(INPUT_KEYBOARD));
        EXPECT_EQ(inputs[i].ki.wVk, 0);
        EXPECT_EQ(inputs[i].ki.wScan, units[i / 2]);
        EXPECT_EQ(inputs[i].ki.dwFlags,
                  static_cast<DWORD>(KEYEVENTF_UNICODE | (i % 2 == 1 ? KEYEVENTF_KEYUP : 0)));
    }
}

struct WheelCase {
    const char* name;
    std::int32_t lines, columns;
    std::vector<std::pair<DWORD, int>> notches;
};

void PrintTo(const WheelCase& c, std::ostream* out) { *out << c.name; }

class WheelInputs : public ::testing::TestWithParam<WheelCase> {};

TEST_P(WheelInputs, OneNotchPerLineVerticalFirstLeftNegative) {
    INPUT inputs[wheelInputCapacity];
    const std::size_t count = wheelInputs(GetParam().lines, GetParam().columns, inputs);
    std::vector<std::pair<DWORD, int>> notches;
    for (std::size_t i = 0; i < count; ++i) {
        notches.emplace_back(inputs[i].mi.dwFlags, static_cast<int>(inputs[i].mi.mouseData));
    }
    EXPECT_EQ(notches, GetParam().notches);
}

constexpr DWORD wheel = MOUSEEVENTF_WHEEL, tilt = MOUSEEVENTF_HWHEEL;

INSTANTIATE_TEST_SUITE_P(
    Notches, WheelInputs,
    ::testing::Values(WheelCase{"none", 0, 0, {}},
                      WheelCase{"upTwo", 2, 0, {{wheel, 120}, {wheel, 120}}},
                      WheelCase{"downOne", -1, 0, {{wheel, -120}}},
                      WheelCase{"leftIsNegative", 0, 2, {{tilt, -120}, {tilt, -120}}},
                      WheelCase{"rightIsPositive", 0, -1, {{tilt, 120}}},
                      WheelCase{"bothVerticalFirst", -1, 1, {{wheel, -120}, {tilt, -120}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WheelInputs, AtMostAHundredNotchesEachWay) {
    INPUT inputs[wheelInputCapacity];
    EXPECT_EQ(wheelInputs(100, -100, inputs), 200u);
    EXPECT_EQ(wheelInputs(std::numeric_limits<std::int32_t>::min(), 1000, inputs), 200u);
    EXPECT_EQ(static_cast<int>(inputs[0].mi.mouseData), -120);
    EXPECT_EQ(static_cast<int>(inputs[199].mi.mouseData), -120);
}

// --- stops ---

UINT endedWith = 0;
int ends = 0;

void noteEnd(UINT code) {
    endedWith = code;
    ++ends;
}

class Stops : public ::testing::Test {
protected:
    void SetUp() override {
        setEndHook(noteEnd);
        endedWith = 0;
        ends = 0;
    }
    void TearDown() override { setEndHook(nullptr); }
};

TEST_F(Stops, OutsideAnActionAStopEndsTheProcessAtOnce) {
    EXPECT_FALSE(noteStop(CTRL_C_EVENT));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(endedWith, static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

TEST_F(Stops, InsideAnActionAStopWaitsUntilTheOutermostSectionIsLeft) {
    for (const DWORD control : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT}) {
        SCOPED_TRACE(control);
        setEndHook(noteEnd);
        ends = 0;
        holdStopSignals();
        holdStopSignals();
        EXPECT_FALSE(stopRequested());
        EXPECT_TRUE(noteStop(control));
        EXPECT_TRUE(stopRequested());
        releaseStopSignals();
        EXPECT_EQ(ends, 0) << "ended inside the outer section";
        releaseStopSignals();
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(endedWith, static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
}

TEST_F(Stops, AStopFromTheHandlersThreadCutsAPauseShort) {
    holdStopSignals();
    std::thread handler([] {
        Sleep(30);
        noteStop(CTRL_BREAK_EVENT);
    });
    const double start = monotonicNow();
    sleepMicroseconds(5000000);
    const double slept = monotonicNow() - start;
    handler.join();
    EXPECT_LT(slept, 2.0);
    EXPECT_TRUE(stopRequested());
    releaseStopSignals();
    EXPECT_EQ(ends, 1);
}

TEST_F(Stops, WithoutAStopAPauseLastsItsLengthAndLeavingEndsNothing) {
    holdStopSignals();
    const double start = monotonicNow();
    sleepMicroseconds(30000);
    EXPECT_GE(monotonicNow() - start, 0.029);
    releaseStopSignals();
    EXPECT_EQ(ends, 0);
    EXPECT_FALSE(stopRequested());
}

} // namespace
} // namespace kestrum::windows
