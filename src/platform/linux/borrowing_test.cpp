// The rule for borrowed places, on a clock of the tests' own: every time is
// handed to it, so a second's wait costs nothing.
#include "platform/linux/borrowing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace kestrum::linuxdesk {
namespace {

Borrowing withPlaces(std::size_t count, double reuseAfter = 1.0) {
    Borrowing b;
    b.reuseAfter = reuseAfter;
    resetPlaces(b, count);
    return b;
}

std::vector<char32_t> chars(std::u32string_view text) { return {text.begin(), text.end()}; }

// Which characters the places hold, "." for a free one.
std::u32string holding(const Borrowing& b) {
    std::u32string out;
    for (const Place& place : b.places) out += place.character == 0 ? U'.' : place.character;
    return out;
}

TEST(Borrowing, FreePlacesAreTakenInTheDesktopsOrderAndFoundAgain) {
    Borrowing b = withPlaces(4);
    EXPECT_FALSE(anyBound(b));
    EXPECT_EQ(bindNow(b, chars(U"ab"), 0.0), 2u);
    EXPECT_EQ(holding(b), U"ab..");
    EXPECT_EQ(placeOf(b, U'b'), std::optional<std::size_t>(1));
    EXPECT_EQ(placeOf(b, U'z'), std::nullopt);
    EXPECT_TRUE(anyBound(b));
    EXPECT_EQ(bindNow(b, chars(U"cd"), 0.0), 2u);
    EXPECT_EQ(holding(b), U"abcd");
    // More wanted than there are places: the first ones get them, and a
    // character bound but never pressed may give its place up.
    Borrowing fresh = withPlaces(2);
    EXPECT_EQ(bindNow(fresh, chars(U"xyz"), 0.0), 2u);
    EXPECT_EQ(holding(fresh), U"xy");
    EXPECT_EQ(bindNow(fresh, chars(U"z"), 0.0), 1u);
    EXPECT_EQ(holding(fresh), U"zy");
}

TEST(Borrowing, APlacePressedWithinTheIntervalIsNeverTakenAndTheOldestGoesFirst) {
    Borrowing b = withPlaces(3);
    ASSERT_EQ(bindNow(b, chars(U"abc"), 0.0), 3u);
    notePress(b, 0, 10.0);
    notePress(b, 1, 10.2);
    notePress(b, 2, 10.1);
    const struct {
        double now;
        std::size_t free;
    } moments[] = {{10.0, 0}, {10.99, 0}, {11.0, 1}, {11.15, 2}, {11.25, 3}};
    for (const auto& m : moments) EXPECT_EQ(placesFreeAt(b, m.now), m.free) << m.now;
    EXPECT_EQ(bindNow(b, chars(U"x"), 10.99), 0u);
    EXPECT_EQ(holding(b), U"abc");
    // At 11.15 the places of a (pressed at 10.0) and c (10.1) may go, a's first.
    EXPECT_EQ(bindNow(b, chars(U"xyz"), 11.15), 2u);
    EXPECT_EQ(holding(b), U"xby");
}

TEST(Borrowing, ACharacterTheTextStillNeedsKeepsItsPlaceLongest) {
    Borrowing b = withPlaces(3);
    ASSERT_EQ(bindNow(b, chars(U"abc"), 0.0), 3u);
    for (std::size_t i = 0; i < 3; ++i) notePress(b, i, 1.0 + 0.1 * static_cast<double>(i));
    beginText(b, U"xaa"); // a comes twice more; b and c not at all
    EXPECT_EQ(bindNow(b, chars(U"x"), 5.0), 1u);
    EXPECT_EQ(holding(b), U"axc") << "b, the oldest the text does not need, went first";
    EXPECT_EQ(bindNow(b, chars(U"y"), 5.0), 1u);
    EXPECT_EQ(holding(b), U"axy");
    // Once the text has typed its a's, a is as good as any.
    notePress(b, 0, 5.1);
    notePress(b, 0, 5.2);
    notePress(b, 2, 6.0);
    EXPECT_EQ(bindNow(b, chars(U"z"), 6.3), 1u);
    endText(b);
    EXPECT_EQ(holding(b), U"zxy");
}

TEST(Borrowing, PlacesTheDesktopCannotPressAreNeverTaken) {
    Borrowing b = withPlaces(4);
    b.places[0].usable = false;
    b.places[2].usable = false;
    EXPECT_EQ(placesFreeAt(b, 0.0), 2u);
    EXPECT_EQ(bindNow(b, chars(U"abc"), 0.0), 2u);
    EXPECT_EQ(holding(b), U".a.b");
    for (Place& place : b.places) place.usable = false;
    EXPECT_EQ(reusableAt(b, 1, 0.0), std::nullopt) << "no place can ever be had";
}

TEST(Borrowing, AWaitLastsUntilAsManyPlacesAsAskedForMayBeTaken) {
    Borrowing b = withPlaces(4);
    ASSERT_EQ(bindNow(b, chars(U"abcd"), 0.0), 4u);
    const double pressed[] = {2.0, 2.4, 2.1, 2.3};
    for (std::size_t i = 0; i < 4; ++i) notePress(b, i, pressed[i]);
    const struct {
        std::size_t count;
        double at;
    } cases[] = {{1, 3.0}, {2, 3.1}, {3, 3.3}, {4, 3.4}, {9, 3.4} /* no more than there are */};
    for (const auto& c : cases) EXPECT_EQ(reusableAt(b, c.count, 2.5), c.at) << c.count;
    // A free place, or one never pressed, may be taken now.
    forgetPlace(b, 1);
    EXPECT_EQ(reusableAt(b, 1, 2.5), 2.5);
    EXPECT_EQ(reusableAt(b, 4, 5.0), 5.0);
}

TEST(Borrowing, TheLayoutComesBackAnIntervalAfterTheLastPress) {
    Borrowing b = withPlaces(2);
    EXPECT_LE(mayGoBackAt(b), 0.0) << "nothing pressed: at once";
    ASSERT_EQ(bindNow(b, chars(U"ab"), 0.0), 2u);
    notePress(b, 1, 4.0);
    notePress(b, 0, 3.0); // pressed earlier than the latest
    EXPECT_DOUBLE_EQ(mayGoBackAt(b), 5.0);
    releaseAll(b);
    EXPECT_EQ(holding(b), U"..");
    EXPECT_LE(mayGoBackAt(b), 0.0);
    EXPECT_EQ(placesFreeAt(b, 4.1), 2u) << "the layout's own keymap is back: nothing waits";
}

// A client that says when it has handled what was sent to it keeps its
// places as long as it lags, not a fixed while: a place goes once the
// client has answered for a moment after its press.
TEST(Borrowing, AClientThatConfirmsHoldsItsPlacesUntilItHasTranslatedThePress) {
    Borrowing b = withPlaces(2);
    noteClient(b, true, 0.0);
    ASSERT_EQ(bindNow(b, chars(U"ab"), 0.0), 2u);
    notePress(b, 0, 1.0);
    notePress(b, 1, 1.2);
    EXPECT_EQ(placesFreeAt(b, 2.5), 0u) << "a second is not enough for a client that lags";
    EXPECT_DOUBLE_EQ(mayGoBackAt(b), 6.2) << "without an answer, patience decides";
    b.translatedUpTo = 1.1; // it answered for everything sent up to 1.1
    EXPECT_EQ(placesFreeAt(b, 1.15), 1u);
    EXPECT_EQ(bindNow(b, chars(U"c"), 1.15), 1u);
    EXPECT_EQ(holding(b), U"cb");
    EXPECT_EQ(reusableAt(b, 2, 1.5), 6.2);
    EXPECT_EQ(placesFreeAt(b, 6.2), 2u) << "a client that never answers is waited for no longer";
    b.translatedUpTo = 1.3;
    EXPECT_LE(mayGoBackAt(b), 1.3);
}

// A client that lags seconds behind still answers, each answer for the keys
// before a later question: while it does, its places wait for it, however
// long past the press; once it has been silent `patience`, it is given up.
TEST(Borrowing, AClientThatKeepsAnsweringIsWaitedForHoweverFarItLags) {
    Borrowing b = withPlaces(2);
    noteClient(b, true, 0.0);
    ASSERT_EQ(bindNow(b, chars(U"ab"), 0.0), 2u);
    notePress(b, 0, 1.0);
    notePress(b, 1, 2.0);
    const struct {
        double heardAt, translatedUpTo, now;
        std::size_t free;
        double back; // mayGoBackAt, 0 for at once
    } moments[] = {
        {neverPressed, neverPressed, 5.9, 0, 7.0}, // silent since the presses
        {5.5, 0.9, 6.5, 0, 10.5},   // answered at 5.5 for keys before both presses
        {9.0, 1.5, 9.5, 1, 14.0},   // at 9.0 for a, not yet for b
        {13.0, 1.9, 17.9, 1, 18.0}, // still short of b at 13.0...
        {13.0, 1.9, 18.0, 2, 18.0}, // ...and silent since: given up
        {13.5, 2.5, 13.6, 2, 0.0},  // or it answers for b
    };
    for (const auto& m : moments) {
        b.heardAt = m.heardAt;
        b.translatedUpTo = m.translatedUpTo;
        EXPECT_EQ(placesFreeAt(b, m.now), m.free) << m.now;
        EXPECT_DOUBLE_EQ(std::max(mayGoBackAt(b), 0.0), m.back) << m.now;
    }
    // Another client gets the keys: what the last one said counts no more.
    noteClient(b, true, 20.0);
    EXPECT_EQ(b.heardAt, neverPressed);
}

// An agent that is ending gives the layout back as an idle one would, so
// that a client that lags still gets the last keys of the text as typed;
// a stop signal cuts the wait to a moment.
TEST(Borrowing, AnEndingAgentWaitsForTheLastPressAndAStopCutsTheWaitShort) {
    Borrowing b = withPlaces(2);
    noteClient(b, true, 0.0);
    ASSERT_EQ(bindNow(b, chars(U"ab"), 0.0), 2u);
    notePress(b, 0, 1.0);
    notePress(b, 1, 2.0);
    EXPECT_DOUBLE_EQ(endingAt(b, 2.1, false), 7.0) << "silent since its last press";
    b.heardAt = 6.0; // answering, for keys before a's press
    b.translatedUpTo = 0.5;
    EXPECT_DOUBLE_EQ(endingAt(b, 6.1, false), 11.0) << "still at work: waited for";
    EXPECT_DOUBLE_EQ(endingAt(b, 6.1, true), 6.1 + stopPatience);
    b.translatedUpTo = 2.5; // the client has translated both presses
    EXPECT_LE(endingAt(b, 6.2, false), 2.5);
    EXPECT_LE(endingAt(b, 6.2, true), 2.5) << "a stop never lengthens the wait";
    // A client that does not answer: the interval after the last press.
    noteClient(b, false, 8.0);
    notePress(b, 1, 8.5);
    EXPECT_DOUBLE_EQ(endingAt(b, 8.6, false), 9.5);
    EXPECT_DOUBLE_EQ(endingAt(b, 8.6, true), 8.6 + stopPatience);
    releaseAll(b);
    EXPECT_LE(endingAt(b, 9.0, true), 0.0) << "nothing bound: at once";
}

TEST(Borrowing, PressesMadeWhileAnotherClientHadTheKeysAreJudgedByTime) {
    Borrowing b = withPlaces(2);
    ASSERT_EQ(bindNow(b, chars(U"ab"), 0.0), 2u);
    notePress(b, 0, 1.0); // to a client that does not answer
    noteClient(b, true, 1.5);
    notePress(b, 1, 1.6); // to one that does
    b.translatedUpTo = 1.7;
    EXPECT_EQ(placesFreeAt(b, 1.8), 1u) << "the answer covers the press after the change only";
    EXPECT_EQ(placesFreeAt(b, 2.0), 2u);
    noteClient(b, false, 3.0);
    notePress(b, 1, 3.1);
    EXPECT_DOUBLE_EQ(mayGoBackAt(b), 4.1);
}

TEST(Borrowing, ABatchTheDesktopCouldNotMakeIsUndone) {
    Borrowing b = withPlaces(3);
    ASSERT_EQ(bindNow(b, chars(U"ab"), 0.0), 2u);
    notePress(b, 0, 0.5);
    // The free place first, then b's, which was never pressed.
    ASSERT_EQ(bindNow(b, chars(U"cd"), 2.0), 2u);
    EXPECT_EQ(holding(b), U"adc");
    undoBatch(b);
    EXPECT_EQ(holding(b), U"ab.");
}

TEST(Borrowing, TheWantedCharactersAreTheMissingOnesOnceEachFirstFirst) {
    Borrowing b = withPlaces(4);
    ASSERT_EQ(bindNow(b, chars(U"b"), 0.0), 1u);
    const auto lacks = [](char32_t c) { return c != U'l'; }; // the layout types l
    std::vector<char32_t> wanted{U'?'};
    collectWanted(b, U'x', U"alxbcaldd", lacks, 10, wanted);
    EXPECT_EQ(std::u32string(wanted.begin(), wanted.end()), U"xacd");
    collectWanted(b, 0, U"alxbcaldd", lacks, 2, wanted);
    EXPECT_EQ(std::u32string(wanted.begin(), wanted.end()), U"ax");
}

// A desktop typing a text as the backends do: a character without a place
// binds as many of those after it as places may be had, and when none may,
// waits until a batch's worth may. On the way no place is ever bound again
// within the interval of its press, every character is typed from the place
// that holds it, and the text takes about as long as the places allow.
struct Typist {
    Borrowing b;
    double now = 0;
    std::size_t changes = 0;
    double longestWait = 0;
    std::map<std::size_t, double> lastPress;
    std::string fault;

    void type(std::u32string_view text, double perCharacter) {
        beginText(b, text);
        std::vector<char32_t> wanted;
        const auto lacks = [](char32_t) { return true; };
        for (std::size_t at = 0; at < text.size() && fault.empty(); ++at) {
            const char32_t c = text[at];
            if (!placeOf(b, c)) {
                if (placesFreeAt(b, now) == 0) {
                    collectWanted(b, c, text.substr(at + 1), lacks, b.gather, wanted);
                    const std::optional<double> when = reusableAt(b, wanted.size(), now);
                    if (!when) {
                        fault = "no place at all";
                        return;
                    }
                    longestWait = std::max(longestWait, *when - now);
                    now = *when;
                }
                collectWanted(b, c, text.substr(at + 1), lacks,
                              std::max<std::size_t>(1, placesFreeAt(b, now)), wanted);
                if (bindNow(b, wanted, now) == 0) {
                    fault = "nothing bound at a free moment";
                    return;
                }
                ++changes;
                for (const Change& change : b.changes) {
                    const auto pressed = lastPress.find(change.place);
                    if (pressed != lastPress.end() && pressed->second + b.reuseAfter > now) {
                        fault = "a place pressed " + std::to_string(now - pressed->second) +
                                " s before was bound again";
                    }
                }
            }
            const std::optional<std::size_t> place = placeOf(b, c);
            if (!place) {
                fault = "typed without a place";
                return;
            }
            notePress(b, *place, now);
            lastPress[*place] = now;
            now += perCharacter;
        }
        endText(b);
    }
};

std::u32string distinct(std::size_t count, char32_t first = 0x4E00) {
    std::u32string text;
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char32_t>(first + i);
    return text;
}

TEST(Borrowing, ALongTextOfNewCharactersNeverRebindsAPlaceTooSoon) {
    const struct {
        const char* name;
        std::size_t places;
        std::size_t distinct;
        double reuseAfter;
        double atMost; // seconds the 500 characters may take
    } cases[] = {
        // Within the places: no wait at all, 500 x 3.3 ms.
        {"fewer characters than places", 600, 500, 1.0, 1.66},
        // 152 places, 152 characters a second at most.
        {"four times the places", 152, 500, 1.0, 3.7},
        {"all but one in use", 499, 500, 1.0, 2.7},
        {"a short interval", 38, 500, 0.25, 3.7},
        {"one place", 1, 5, 1.0, 4.1},
    };
    for (const auto& c : cases) {
        Typist typist;
        typist.b = withPlaces(c.places, c.reuseAfter);
        typist.b.gather = std::max<std::size_t>(1, c.places / 4);
        typist.type(distinct(c.distinct), 0.0033);
        EXPECT_EQ(typist.fault, "") << c.name;
        EXPECT_LE(typist.now, c.atMost) << c.name;
        EXPECT_GE(typist.now, 0.0033 * static_cast<double>(c.distinct) - 1e-9) << c.name;
    }
}

TEST(Borrowing, AWaitGathersABatchRatherThanOnePlaceAtATime) {
    const std::size_t places = 152;
    Typist one, gathered;
    one.b = withPlaces(places);
    gathered.b = withPlaces(places);
    gathered.b.gather = places / 4;
    one.type(distinct(500), 0.0033);
    gathered.type(distinct(500), 0.0033);
    ASSERT_EQ(one.fault, "");
    ASSERT_EQ(gathered.fault, "");
    EXPECT_GT(one.changes, 300u) << "one place at a time is one change a character";
    EXPECT_LT(gathered.changes, 30u);
    EXPECT_LT(gathered.now, one.now + 0.4) << "gathering costs little time";
}

// Characters typed again keep their places: a text that repeats a few
// characters after many new ones finds them still bound.
TEST(Borrowing, RepeatedCharactersAreTypedFromTheirPlaceAndNotBoundAgain) {
    Typist typist;
    typist.b = withPlaces(8);
    typist.b.gather = 2;
    std::u32string text;
    for (int round = 0; round < 20; ++round) text += U"abcdefg";
    typist.type(text, 0.003);
    EXPECT_EQ(typist.fault, "");
    EXPECT_EQ(typist.changes, 1u) << "all seven in one batch, before the first";
    EXPECT_NEAR(typist.now, 140 * 0.003, 1e-9) << "no wait";
}

} // namespace
} // namespace kestrum::linuxdesk
