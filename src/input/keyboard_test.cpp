#include "input/keyboard.h"

#include "support/cases.h"
#include "support/posted_events.h"

#include <algorithm>
#include <ostream>
#include <random>
#include <set>
#include <vector>

namespace kestrum {
namespace {

using simulated::EventKind;
using simulated::PostedEvent;

using Texts = std::vector<std::string>;

constexpr std::uint64_t control = 0x40000;
constexpr std::uint64_t option = 0x80000;
constexpr std::uint64_t shift = 0x20000;
constexpr std::uint64_t command = 0x100000;
constexpr std::uint64_t function = 0x800000;
constexpr std::uint64_t allFive = control | option | shift | command | function;

// What the window server sees of one key event.
struct Key {
    std::uint16_t keyCode;
    bool down;
    std::uint64_t flags;
    std::u16string unicode = {};
    std::int64_t at = 0;
};

std::ostream& operator<<(std::ostream& out, const Key& key) {
    out << key.keyCode << (key.down ? " down" : " up") << " flags 0x" << std::hex << key.flags
        << std::dec << " units " << key.unicode.size() << " at " << key.at;
    return out;
}

void expectKeyEvents(const std::vector<PostedEvent>& posted, const std::vector<Key>& expected) {
    testing::expectPosted(posted, expected, [](const PostedEvent& event, const Key& key) {
        EXPECT_EQ(event.kind, EventKind::keyboard);
        EXPECT_EQ(event.keyCode, key.keyCode);
        EXPECT_EQ(event.down, key.down);
        EXPECT_EQ(event.flags, key.flags);
        EXPECT_EQ(event.unicode, key.unicode);
        EXPECT_EQ(event.at, key.at);
    });
}

using KeyboardTest = testing::PostingTest;

TEST_F(KeyboardTest, OneKeyEventCarriesExactlyItsFlags) {
    const Agent agent = start();
    keyboard(agent, 12, true, 0xFFFFFF);
    keyboard(agent, 127, false, 0);
    expectKeyEvents(world().posted, {{12, true, 0xFFFFFF}, {127, false, 0}});
    EXPECT_EQ(simulated::callOps(),
              (Texts{"createKeyboardEvent", "setFlags", "post", "release", "createKeyboardEvent",
                     "setFlags", "post", "release"}));
}

TEST_F(KeyboardTest, AKeyEventThatCannotBeMadeIsNeitherFilledInNorPosted) {
    world().failEveryCreation = true;
    const Agent agent = start();
    keyboard(agent, 12, true, shift);
    EXPECT_EQ(simulated::callOps(), Texts{"createKeyboardEvent"});
}

TEST_F(KeyboardTest, EventsAreMadeFromTheAbsentSourceWhenStartUpHadNone) {
    world().sourceAvailable = false;
    const Agent agent = start();
    press(agent, 8, shift);
    typeText(agent, "x");
    ASSERT_EQ(world().posted.size(), 6u);
    for (const PostedEvent& event : world().posted) EXPECT_FALSE(event.fromSource);
}

struct PressCase {
    const char* name;
    std::uint16_t keyCode;
    std::uint64_t flags;
    std::vector<Key> expected;
};

void PrintTo(const PressCase& c, std::ostream* out) { *out << c.name; }

class PressTest : public KeyboardTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(PressTest, ModifiersGoDownTheTableAndUpItAroundTheKeyWithoutPauses) {
    const Agent agent = start();
    press(agent, GetParam().keyCode, GetParam().flags);
    expectKeyEvents(world().posted, GetParam().expected);
    EXPECT_EQ(simulated::callsNamed("sleep"), Texts{});
}

INSTANTIATE_TEST_SUITE_P(
    Modifiers, PressTest,
    ::testing::Values(
        PressCase{"noFlags", 8, 0, {{8, true, 0}, {8, false, 0}}},
        PressCase{"shiftCommand",
                  8,
                  shift | command,
                  {{56, true, shift},
                   {55, true, shift | command},
                   {8, true, shift | command},
                   {8, false, shift | command},
                   {55, false, shift},
                   {56, false, 0}}},
        PressCase{"allFive",
                  0,
                  allFive,
                  {{59, true, control},
                   {58, true, control | option},
                   {56, true, control | option | shift},
                   {55, true, control | option | shift | command},
                   {63, true, allFive},
                   {0, true, allFive},
                   {0, false, allFive},
                   {63, false, control | option | shift | command},
                   {55, false, control | option | shift},
                   {56, false, control | option},
                   {58, false, control},
                   {59, false, 0}}},
        // The pressed key is the Shift key: no second Shift around it.
        PressCase{"keyIsItsOwnModifier", 56, shift, {{56, true, shift}, {56, false, shift}}},
        // A bit without a key travels on the pressed key's events only.
        PressCase{"bitWithoutRow", 8, 0x10000, {{8, true, 0x10000}, {8, false, 0x10000}}},
        PressCase{"bitWithoutRowBesideCommandKeyPressed",
                  55,
                  0x10000 | control | command,
                  {{59, true, control},
                   {55, true, 0x10000 | control | command},
                   {55, false, 0x10000 | control | command},
                   {59, false, 0}}},
        // Bits above the rows are passed along the same way.
        PressCase{"highBitsOnly", 127, 0xFF, {{127, true, 0xFF}, {127, false, 0xFF}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyboardTest, AModifierThatCannotBeMadeChangesNoOtherEvent) {
    // Shift down and Command up fail; the held mask moves on regardless.
    world().failingCreations = {0, 4};
    const Agent agent = start();
    press(agent, 8, shift | command);
    expectKeyEvents(world().posted, {{55, true, shift | command},
                                     {8, true, shift | command},
                                     {8, false, shift | command},
                                     {56, false, 0}});
}

// Emoji people and the zero-width joiner that joins them into one emoji.
const std::string man = "\xF0\x9F\x91\xA8";
const std::string woman = "\xF0\x9F\x91\xA9";
const std::string girl = "\xF0\x9F\x91\xA7";
const std::string boy = "\xF0\x9F\x91\xA6";
const std::string zwj = "\xE2\x80\x8D";

// One expected key stroke (down and up) of typed text: Return, Tab, or the
// Unicode key carrying these units.
struct Stroke {
    std::uint16_t keyCode;
    std::u16string unicode = {};
};

const Stroke returnStroke{36};
const Stroke tabStroke{48};
Stroke typed(std::u16string units) { return {0, std::move(units)}; }

// The events of a text, one list of strokes per character, each character
// followed by its 3 ms pause.
std::vector<Key> keysOf(const std::vector<std::vector<Stroke>>& characters) {
    std::vector<Key> keys;
    std::int64_t at = 0;
    for (const std::vector<Stroke>& strokes : characters) {
        for (const Stroke& stroke : strokes) {
            keys.push_back({stroke.keyCode, true, 0, stroke.unicode, at});
            keys.push_back({stroke.keyCode, false, 0, stroke.unicode, at});
        }
        at += 3000;
    }
    return keys;
}

struct TypeCase {
    const char* name;
    std::string text;
    std::vector<std::vector<Stroke>> characters;
};

void PrintTo(const TypeCase& c, std::ostream* out) { *out << c.name; }

class TypeTest : public KeyboardTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(TypeTest, TypesEachCharacterAsOneStrokeThenPauses) {
    const Agent agent = start();
    typeText(agent, GetParam().text);
    expectKeyEvents(world().posted, keysOf(GetParam().characters));
    EXPECT_EQ(simulated::callsNamed("sleep"), Texts(GetParam().characters.size(), "3000"));
    EXPECT_EQ(world().now, static_cast<std::int64_t>(GetParam().characters.size()) * 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, TypeTest,
    ::testing::Values(
        TypeCase{"empty", "", {}},
        TypeCase{"crlfBetweenLetters", "a\r\nb", {{typed(u"a")}, {returnStroke}, {typed(u"b")}}},
        TypeCase{"lineFeed", "\n", {{returnStroke}}},
        TypeCase{"carriageReturn", "\r", {{returnStroke}}},
        // A line feed before a carriage return is two line breaks.
        TypeCase{"lfThenCr", "\n\r", {{returnStroke}, {returnStroke}}},
        TypeCase{"crThenCrlf", "\r\r\n", {{returnStroke}, {returnStroke}}},
        TypeCase{"tab", "a\tb", {{typed(u"a")}, {tabStroke}, {typed(u"b")}}},
        // Other control characters are typed as text.
        TypeCase{"escapeAndBackspace", "\x1b\x08", {{typed(u"\x1b")}, {typed(u"\x08")}}},
        TypeCase{"nul",
                 std::string("a\0b", 3),
                 {{typed(u"a")}, {typed(std::u16string(1, 0))}, {typed(u"b")}}},
        TypeCase{"combiningAccent", "e\xCC\x81", {{typed(u"e\u0301")}}},
        TypeCase{"astralLetter", "\xF0\x9D\x90\x80", {{typed(u"\U0001D400")}}},
        TypeCase{"familyZwjSequence",
                 man + zwj + woman + zwj + girl + zwj + boy,
                 {{typed(u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466")}}},
        TypeCase{"rainbowFlagZwj",
                 "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88x",
                 {{typed(u"\U0001F3F3\uFE0F\u200D\U0001F308")}, {typed(u"x")}}},
        // Regional indicators pair up: three make one flag and a lone one.
        TypeCase{"regionalIndicators",
                 "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9",
                 {{typed(u"\U0001F1EB\U0001F1F7")}, {typed(u"\U0001F1E9")}}},
        TypeCase{"hangulSyllableFromJamo", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8",
                 {{typed(u"\u1100\u1161\u11A8")}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes that are not UTF-8 are typed as the line's repaired copy reads:
// each maximal ill-formed part is one U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    IllFormed, TypeTest,
    ::testing::Values(
        TypeCase{"loneByte", "\xFF", {{typed(u"\uFFFD")}}},
        TypeCase{"truncatedAtEnd", "a\xC3", {{typed(u"a")}, {typed(u"\uFFFD")}}},
        TypeCase{"truncatedSequenceIsOnePart", "\xE2\x82" "b",
                 {{typed(u"\uFFFD")}, {typed(u"b")}}},
        TypeCase{"encodedSurrogate", "\xED\xA0\x80",
                 {{typed(u"\uFFFD")}, {typed(u"\uFFFD")}, {typed(u"\uFFFD")}}},
        TypeCase{"overlongSlash", "\xC0\xAF", {{typed(u"\uFFFD")}, {typed(u"\uFFFD")}}},
        TypeCase{"beyondUnicode", "\xF4\x90\x80\x80" "b",
                 {{typed(u"\uFFFD")}, {typed(u"\uFFFD")}, {typed(u"\uFFFD")}, {typed(u"\uFFFD")},
                  {typed(u"b")}}},
        TypeCase{"badByteInsideCrlf", "\r\xFF\n",
                 {{returnStroke}, {typed(u"\uFFFD")}, {returnStroke}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A letter followed by `marks` combining acute accents, as UTF-8 and UTF-16.
std::string accented(int marks, std::string tail = {}) {
    std::string text = "a";
    for (int i = 0; i < marks; ++i) text += "\xCC\x81";
    return text + tail;
}
std::u16string accentedUnits(int marks, std::u16string tail = {}) {
    return u"a" + std::u16string(static_cast<std::size_t>(marks), u'\u0301') + tail;
}

// A variation selector from the supplementary planes (U+E0100) extends the
// character and takes two units.
const std::string supplementaryMark = "\xF3\xA0\x84\x80";
const std::u16string supplementaryMarkUnits = u"\U000E0100";

// Characters longer than 20 units go out as several strokes of at most 20,
// never cutting a surrogate pair, with one pause after the whole character.
INSTANTIATE_TEST_SUITE_P(
    LongCharacters, TypeTest,
    ::testing::Values(
        TypeCase{"exactlyTwenty", accented(19), {{typed(accentedUnits(19))}}},
        TypeCase{"twentyOne",
                 accented(20),
                 {{typed(accentedUnits(19)), typed(u"\u0301")}}},
        TypeCase{"thirtyOneThenLetter",
                 accented(30, "b"),
                 {{typed(accentedUnits(19)), typed(std::u16string(11, u'\u0301'))}, {typed(u"b")}}},
        TypeCase{"sixtyExactlyThreeStrokes",
                 accented(59),
                 {{typed(accentedUnits(19)), typed(std::u16string(20, u'\u0301')),
                   typed(std::u16string(20, u'\u0301'))}}},
        // Units 20 and 21 are a pair: the first stroke stops after 19.
        TypeCase{"pairStraddlesTheCut",
                 accented(18, supplementaryMark + "\xCC\x81"),
                 {{typed(accentedUnits(18)), typed(supplementaryMarkUnits + u"\u0301")}}},
        // Units 19 and 20 are a pair: it fits in the first stroke whole.
        TypeCase{"pairEndsAtTheCut",
                 accented(17, supplementaryMark + "\xCC\x81"),
                 {{typed(accentedUnits(17, supplementaryMarkUnits)), typed(u"\u0301")}}},
        // Seven people joined into one emoji; the seventh's pair would
        // straddle the cut.
        TypeCase{"longZwjChain",
                 man + "\xEF\xB8\x8F" + zwj + woman + zwj + girl + zwj + boy + zwj + man + zwj +
                     woman + zwj + girl,
                 {{typed(u"\U0001F468\uFE0F\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466\u200D"
                         u"\U0001F468\u200D\U0001F469\u200D"),
                   typed(u"\U0001F467")}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyboardTest, ATextWhoseFirstKeyCannotBeMadeTypesNothingAndSaysSo) {
    world().failEveryCreation = true;
    const Agent agent = start();
    EXPECT_EQ(typeText(agent, "a\r\n\t" + accented(45)), 1u);
    EXPECT_TRUE(world().posted.empty());
    EXPECT_EQ(simulated::callsNamed("setUnicodeString"), Texts{});
    EXPECT_EQ(world().now, 0);
}

// The text stops at the character that was not typed: its release still
// goes, so no key stays down, and nothing after it is typed, so the parent
// knows exactly what arrived.
struct StopCase {
    const char* name;
    std::string text;
    std::set<int> failingCreations;
    std::set<int> failingPosts;
    std::size_t stoppedAt;
    std::vector<Key> keys;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class TextStopTest : public KeyboardTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(TextStopTest, StopsAtTheFirstCharacterNotTypedAndNamesIt) {
    if (!GetParam().failingPosts.empty() && !testing::refusedPostsAreReported()) {
        GTEST_SKIP() << "the desktop under test never says that it refused an event";
    }
    world().failingCreations = GetParam().failingCreations;
    world().failingPosts = GetParam().failingPosts;
    const Agent agent = start();
    EXPECT_EQ(typeText(agent, GetParam().text), GetParam().stoppedAt);
    expectKeyEvents(world().posted, GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TextStopTest,
    ::testing::Values(
        // The second character's press is refused by the desktop.
        StopCase{"refusedPress",
                 "ab\nc",
                 {},
                 {2},
                 2,
                 {{0, true, 0, u"a", 0}, {0, false, 0, u"a", 0}, {0, false, 0, u"b", 3000}}},
        // The third character, a line break, cannot be made at all; its key
        // still comes up.
        StopCase{"unmadeReturn",
                 "e\xCC\x81x\r\nz",
                 {4},
                 {},
                 3,
                 {{0, true, 0, u"e\u0301", 0},
                  {0, false, 0, u"e\u0301", 0},
                  {0, true, 0, u"x", 3000},
                  {0, false, 0, u"x", 3000},
                  {36, false, 0, {}, 6000}}},
        // A character longer than one event: its second piece is refused,
        // so the character counts as not typed.
        StopCase{"refusedSecondPiece",
                 "q" + accented(25),
                 {},
                 {4},
                 2,
                 {{0, true, 0, u"q", 0},
                  {0, false, 0, u"q", 0},
                  {0, true, 0, u"a" + std::u16string(19, u'\u0301'), 3000},
                  {0, false, 0, u"a" + std::u16string(19, u'\u0301'), 3000},
                  {0, false, 0, std::u16string(6, u'\u0301'), 3000}}},
        // A refused release alone fails the character too.
        StopCase{"refusedRelease",
                 "xyz",
                 {},
                 {3},
                 2,
                 {{0, true, 0, u"x", 0}, {0, false, 0, u"x", 0}, {0, true, 0, u"y", 3000}}},
        StopCase{"allTyped", "xy", {}, {}, 0,
                 {{0, true, 0, u"x", 0},
                  {0, false, 0, u"x", 0},
                  {0, true, 0, u"y", 3000},
                  {0, false, 0, u"y", 3000}}}),
    testing::caseName);

TEST_F(KeyboardTest, TheBackendHearsOfTheWholeTextOnceBeforeItsFirstKey) {
    const Agent agent = start();
    typeText(agent, "a\r\n\u00e9\U0001F600\t\xFF");
    EXPECT_EQ(world().preparedTexts, std::vector<std::u16string>{u"a\r\n\u00e9\U0001F600\t\uFFFD"});
    const std::vector<std::string> ops = simulated::callOps();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.front(), "prepareText");
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "prepareText"), 1);
}

// Which stretch of prepared units each key event's units came from: the
// index of the last prepareText call made before the event was posted.
std::vector<std::size_t> stretchOfEachKey() {
    std::vector<std::size_t> stretches;
    std::size_t prepared = 0;
    for (const simulated::Call& call : simulated::world().calls) {
        if (call.op == "prepareText") ++prepared;
        if (call.op == "post") stretches.push_back(prepared - 1);
    }
    return stretches;
}

std::u16string joined(const std::vector<std::u16string>& pieces) {
    std::u16string all;
    for (const std::u16string& piece : pieces) all += piece;
    return all;
}

// A long text is never copied whole: the backend hears of it in stretches
// of whole characters, each before the first key of its own characters,
// which together are the text.
TEST_F(KeyboardTest, ALongTextIsPreparedInStretchesOfWholeCharactersAheadOfTheirKeys) {
    const Agent agent = start();
    // 3000 characters of 1, 2 and 3 units (a letter, an astral letter, a
    // letter with an accent), so that no stretch ends where a count of units
    // alone would put it.
    std::string text;
    std::u16string units;
    std::vector<std::u16string> characters;
    for (int i = 0; i < 1000; ++i) {
        text += "x" "\xF0\x9D\x90\x80" "e\xCC\x81";
        for (const std::u16string c : {u"x", u"\U0001D400", u"e\u0301"}) {
            units += c;
            characters.push_back(c);
        }
    }
    EXPECT_EQ(typeText(agent, text), 0u);
    const std::vector<std::u16string>& stretches = world().preparedTexts;
    ASSERT_GT(stretches.size(), 1u);
    EXPECT_EQ(joined(stretches), units);
    // Each stretch ends where a character does, and only the room left
    // kept the next character out.
    std::size_t character = 0;
    for (const std::u16string& stretch : stretches) {
        EXPECT_LE(stretch.size(), 4096u);
        std::size_t covered = 0;
        while (character < characters.size() && covered < stretch.size()) {
            covered += characters[character++].size();
        }
        EXPECT_EQ(covered, stretch.size()) << "a character cut between stretches";
        if (character < characters.size()) {
            EXPECT_GT(stretch.size() + characters[character].size(), 4096u);
        }
    }
    // Every key event carries units of the stretch prepared last before it.
    const std::vector<std::size_t> stretchOf = stretchOfEachKey();
    ASSERT_EQ(stretchOf.size(), world().posted.size());
    std::size_t offset = 0, stretch = 0;
    for (std::size_t i = 0; i < world().posted.size(); i += 2) {
        const std::u16string& carried = world().posted[i].unicode;
        while (offset >= stretches[stretch].size()) {
            offset -= stretches[stretch].size();
            ++stretch;
        }
        EXPECT_EQ(stretchOf[i], stretch) << "key " << i;
        EXPECT_EQ(stretches[stretch].substr(offset, carried.size()), carried) << "key " << i;
        offset += carried.size();
    }
}

// A character longer than a stretch: the backend hears of its start, and
// of what follows it once it has been typed.
TEST_F(KeyboardTest, ACharacterLongerThanAStretchIsPreparedInPart) {
    const Agent agent = start();
    EXPECT_EQ(typeText(agent, accented(5000, "b")), 0u);
    EXPECT_EQ(world().preparedTexts,
              (std::vector<std::u16string>{accentedUnits(4095), u"b"}));
    std::u16string typedUnits;
    for (std::size_t i = 0; i < world().posted.size(); i += 2) typedUnits += world().posted[i].unicode;
    EXPECT_EQ(typedUnits, accentedUnits(5000, u"b"));
}

TEST_F(KeyboardTest, EmptyTextAsksForNothing) {
    const Agent agent = start();
    typeText(agent, "");
    EXPECT_EQ(simulated::callOps(), Texts{});
}

bool isWellFormedUtf16(const std::u16string& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const bool lowFollows = i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                                    units[i + 1] <= 0xDFFF;
            if (!lowFollows) return false;
            ++i;
        }
    }
    return true;
}

TEST_F(KeyboardTest, AnyByteStringTypesAsWellFormedStrokesOfAtMostTwentyUnits) {
    const Agent agent = start();
    std::mt19937 random(20240601);
    // Mostly pieces that extend a character (marks, a joiner with an emoji),
    // so characters often run past 20 units, mixed with line breaks and
    // bytes that are not UTF-8.
    const std::vector<std::string> extenders{"\xCC\x81", supplementaryMark,
                                             zwj + man};
    const std::vector<std::string> others{"a",    "\r",    "\n",       "\t",       man,
                                          "\xFF", "\xC0", "\xED\xA0", "\xF0\x9F", "\x80"};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const std::size_t length = random() % 96;
        for (std::size_t i = 0; i < length; ++i) {
            const auto& from = random() % 10 == 0 ? others : extenders;
            text += from[random() % from.size()];
        }
        world().posted.clear();
        world().calls.clear();
        typeText(agent, text);
        for (const PostedEvent& event : world().posted) {
            ASSERT_LE(event.unicode.size(), 20u);
            ASSERT_TRUE(isWellFormedUtf16(event.unicode)) << "round " << round;
            if (event.keyCode == 0) {
                ASSERT_FALSE(event.unicode.empty());
            }
        }
    }
}

} // namespace
} // namespace kestrum
