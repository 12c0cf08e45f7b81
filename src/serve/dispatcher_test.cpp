#include "serve/dispatcher.h"

#include "support/cases.h"
#include "support/parsed_command.h"
#include "support/simulated_agent.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace kestrum {
namespace {

using testing::ParsedCommand;

// The reply to a record written as a JSON text.
std::string runLine(const Agent& agent, const std::string& line) {
    const ParsedCommand parsed(line);
    EXPECT_TRUE(parsed.read) << line;
    ReplyLine reply = "unset";
    run(agent, parsed.record, reply);
    return reply;
}

std::string describe(platform::Point p) {
    char text[64];
    std::snprintf(text, sizeof text, "(%.17g, %.17g)", p.x, p.y);
    return text;
}

// One readable line per decision, numbers written exactly.
std::string describe(const Decision& decision) {
    struct Describer {
        std::string operator()(const Reply& r) const { return "reply " + std::string(r.text); }
        std::string operator()(const UnknownOp& u) const {
            return "unknown op [" + std::string(u.op) + "]";
        }
        std::string operator()(const MoveAction& a) const { return "move " + describe(a.to); }
        std::string operator()(const ClickAction& a) const {
            return "click " + describe(a.at) + " [" + std::string(a.button) + "] " +
                   std::to_string(a.count);
        }
        std::string operator()(const DragAction& a) const {
            return "drag " + describe(a.from) + " " + describe(a.to);
        }
        std::string operator()(const ScrollAction& a) const {
            return "scroll " + (a.at ? describe(*a.at) : std::string("here")) + " " +
                   std::to_string(a.dx) + " " + std::to_string(a.dy) + " " +
                   std::to_string(a.count);
        }
        std::string operator()(const TextAction& a) const {
            return "text [" + std::string(a.text) + "]";
        }
        std::string operator()(const KeyAction& a) const {
            return "key " + std::to_string(a.keyCode) + " " + std::to_string(a.flags);
        }
    };
    return std::visit(Describer{}, decision);
}

// The decision on a record written as a JSON text, described.
std::string decided(const std::string& line, const std::function<bool()>& isTrusted) {
    const ParsedCommand parsed(line);
    EXPECT_TRUE(parsed.read) << line;
    return describe(decide(parsed.record, isTrusted));
}

struct DecideCase {
    const char* line;
    const char* expected; // while trusted
};

TEST(Decide, WhileTrustedEachOpReadsItsFields) {
    const DecideCase cases[] = {
        {R"({"op":"ping","x":"anything"})", "reply ok"},
        {R"({})", "reply err command missing op"},
        {R"({"x":1})", "reply err command missing op"},
        {R"({"op":5})", "reply err command missing op"},
        {R"({"op":null})", "reply err command missing op"},
        {R"({"op":["move"]})", "reply err command missing op"},
        {R"({"OP":"ping"})", "reply err command missing op"},
        {R"({"op":"Ping"})", "unknown op [Ping]"},
        {R"({"op":""})", "unknown op []"},
        {R"({"op":"move","x":10})", "reply err args move needs x and y"},
        {R"({"op":"move","x":"10","y":"20"})", "reply err args move needs x and y"},
        {R"({"op":"move","x":true,"y":false})", "move (1, 0)"},
        {R"({"op":"move","x":-1.5,"y":1e300})", "move (-1.5, 1.0000000000000001e+300)"},
        {R"({"op":"click","y":5})", "reply err args click needs x and y"},
        {R"({"op":"click","x":5,"y":5})", "click (5, 5) [left] 1"},
        {R"({"op":"click","x":5,"y":5,"count":7})", "click (5, 5) [left] 3"},
        {R"({"op":"click","x":5,"y":5,"count":0})", "click (5, 5) [left] 1"},
        {R"({"op":"click","x":5,"y":5,"count":-2})", "click (5, 5) [left] 1"},
        {R"({"op":"click","x":5,"y":5,"count":2.5})", "click (5, 5) [left] 3"},
        {R"({"op":"click","x":5,"y":5,"button":7})", "click (5, 5) [left] 1"},
        {R"({"op":"click","x":5,"y":5,"button":"RIGHT"})", "click (5, 5) [RIGHT] 1"},
        {R"({"op":"click","x":5,"y":5,"button":""})", "click (5, 5) [] 1"},
        {R"({"op":"drag","x1":1,"y1":2,"x2":3})", "reply err args drag needs x1, y1, x2 and y2"},
        {R"({"op":"drag","x1":1,"x2":3,"y2":4})", "reply err args drag needs x1, y1, x2 and y2"},
        {R"({"op":"drag","x1":1,"y1":2,"x2":3,"y2":4.5})", "drag (1, 2) (3, 4.5)"},
        {R"({"op":"scroll"})", "scroll here 0 0 1"},
        {R"({"op":"scroll","x":100})", "scroll here 0 0 1"},
        {R"({"op":"scroll","x":100,"y":"5"})", "scroll here 0 0 1"},
        {R"({"op":"scroll","x":100,"y":50,"dy":-3})", "scroll (100, 50) 0 -3 1"},
        {R"({"op":"scroll","dx":-250,"dy":3.5,"count":99})", "scroll here -100 4 50"},
        {R"({"op":"text","s":""})", "text []"},
        {R"({"op":"text","s":5})", "reply err args text needs s"},
        {R"({"op":"text"})", "reply err args text needs s"},
        {R"({"op":"key","code":128})", "reply err args key needs code"},
        {R"({"op":"key","code":-0.5})", "reply err args key needs code"},
        {R"({"op":"key","code":"36"})", "reply err args key needs code"},
        {R"({"op":"key"})", "reply err args key needs code"},
        {R"({"op":"key","code":127.9})", "key 127 0"},
        {R"({"op":"key","code":12.9})", "key 12 0"},
        {R"({"op":"key","code":0})", "key 0 0"},
        {R"({"op":"key","code":true})", "key 1 0"},
        {R"({"op":"key","code":36,"flags":-1})", "key 36 0"},
        {R"({"op":"key","code":36,"flags":16777216})", "key 36 16777215"},
        {R"({"op":"key","code":36,"flags":1048576.4})", "key 36 1048576"},
        {R"({"op":"key","code":36,"flags":"1048576"})", "key 36 0"},
    };
    for (const DecideCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(decided(c.line, [] { return true; }), c.expected);
    }
}

TEST(Decide, EmbeddedNulReachesTheText) {
    EXPECT_EQ(decided(R"({"op":"text","s":"a\u0000b"})", [] { return true; }),
              std::string("text [a\0b]", 10));
}

struct TrustCase {
    const char* line;
    const char* expected; // while not trusted
    int asks;             // how often the Accessibility answer is asked
};

TEST(Decide, AccessibilityIsAskedOnceForEveryOpButPingBeforeItsFields) {
    const TrustCase cases[] = {
        {R"({"op":"ping"})", "reply ok", 0},
        {R"({"op":"ping","x":1})", "reply ok", 0},
        {R"({})", "reply err command missing op", 0},
        {R"({"op":7})", "reply err command missing op", 0},
        {R"({"op":"move","x":1,"y":2})", "reply err accessibility", 1},
        {R"({"op":"move"})", "reply err accessibility", 1},
        {R"({"op":"key","code":999})", "reply err accessibility", 1},
        {R"({"op":"PING"})", "reply err accessibility", 1},
        {R"({"op":"nonsense\nok"})", "reply err accessibility", 1},
        {R"({"op":""})", "reply err accessibility", 1},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.line);
        int asks = 0;
        const std::string decision = decided(c.line, [&asks] {
            ++asks;
            return false;
        });
        EXPECT_EQ(decision, c.expected);
        EXPECT_EQ(asks, c.asks);
    }
}

struct EscapeCase {
    std::string op;
    std::string echoed;
};

TEST(AppendSingleLine, EscapesControlsAndSeparatorsOnly) {
    const EscapeCase cases[] = {
        {"x\nok", "x\\nok"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("\0\x01\x08\x0c\x1f\x7f", 6), "\\u0000\\u0001\\u0008\\u000c\\u001f\\u007f"},
        {"\xC2\x80|\xC2\x85|\xC2\x9F", "\\u0080|\\u0085|\\u009f"},
        {"\xE2\x80\xA8|\xE2\x80\xA9", "\\u2028|\\u2029"},
        // Everything else stands as received: the backslash, letters beyond
        // ASCII, U+00A0 and the characters either side of the separators.
        {"back\\slash \\n", "back\\slash \\n"},
        {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80 \xC2\xA0", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80 \xC2\xA0"},
        {"\xE2\x80\xA7\xE2\x80\xAA\xE2\x80\xA0", "\xE2\x80\xA7\xE2\x80\xAA\xE2\x80\xA0"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        // Bytes that are not UTF-8 are what they stand for: one U+FFFD for
        // each maximal ill-formed part, never a control character.
        {"a\xFF\xE2\x80z\xC2", "a\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD"},
        {"\xC0\x8A|\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.echoed);
        std::string line = "before ";
        appendSingleLine(line, c.op);
        EXPECT_EQ(line, "before " + c.echoed);
    }
}

class RunTest : public testing::SimulatedTest {};

TEST_F(RunTest, AnUnknownOpIsEchoedOnOneLine) {
    world().trusted = true;
    const Agent agent = start({"serve"});
    EXPECT_EQ(runLine(agent, R"({"op":"x\nok\u2028\u0000y"})"),
              "err unknown op x\\nok\\u2028\\u0000y");
    EXPECT_EQ(runLine(agent, R"({"op":""})"), "err unknown op ");
}

TEST_F(RunTest, AsksTheDesktopAfreshForEveryCommand) {
    const Agent agent = start({"serve"});
    const std::string move = R"({"op":"move","x":1,"y":2})";
    EXPECT_EQ(runLine(agent, move), "err accessibility");
    world().trusted = true;
    EXPECT_EQ(runLine(agent, move), "ok");
    EXPECT_EQ(runLine(agent, R"({"op":"ping"})"), "ok");
    world().trusted = false;
    EXPECT_EQ(runLine(agent, move), "err accessibility");
    EXPECT_EQ(simulated::callsNamed("isProcessTrusted").size(), 3U);
}

TEST_F(RunTest, AnswersOkOnceTheActionIsDoneAndTheFieldErrorsOtherwise) {
    world().trusted = true;
    const Agent agent = start({"serve"});
    EXPECT_EQ(runLine(agent, R"({"op":"text","s":"hi"})"), "ok");
    EXPECT_EQ(runLine(agent, R"({"op":"scroll"})"), "ok");
    EXPECT_EQ(runLine(agent, R"({"op":"click","x":1})"), "err args click needs x and y");
    EXPECT_EQ(runLine(agent, R"({"op":"jump"})"), "err unknown op jump");
}

// An event the desktop did not take is never answered "ok": the action goes
// on as it would (nothing stays held) and the reply says what went wrong; a
// text names the character where it stopped.
struct RefusedCase {
    const char* name;
    std::string line;
    std::set<int> failingPosts;
    std::set<int> failingCreations;
    std::string reply;
    std::size_t postsAsked; // every event of the action was still tried
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedTest : public RunTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTest, IsAnsweredWithAnErrorAndTheNextCommandStillRuns) {
    const RefusedCase& c = GetParam();
    if (!c.failingPosts.empty() && !testing::refusedPostsAreReported()) {
        GTEST_SKIP() << "the desktop under test never says that it refused an event";
    }
    world().trusted = true;
    world().failingPosts = c.failingPosts;
    world().failingCreations = c.failingCreations;
    const Agent agent = start({"serve"});
    EXPECT_EQ(runLine(agent, c.line), c.reply);
    EXPECT_EQ(world().postsAsked, static_cast<int>(c.postsAsked));
    world().failingPosts.clear();
    world().failingCreations.clear();
    EXPECT_EQ(runLine(agent, c.line), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, RefusedTest,
    ::testing::Values(
        RefusedCase{"move", R"({"op":"move","x":1,"y":2})", {0}, {}, "err post failed", 1},
        RefusedCase{"secondClickUp", R"({"op":"click","x":1,"y":2,"count":2})", {3}, {},
                    "err post failed", 4},
        RefusedCase{"dragPress", R"({"op":"drag","x1":0,"y1":0,"x2":9,"y2":9})", {1}, {},
                    "err post failed", 15},
        RefusedCase{"scrollMove", R"({"op":"scroll","x":4,"y":4,"dy":1,"count":2})", {0}, {},
                    "err post failed", 3},
        RefusedCase{"lastWheel", R"({"op":"scroll","dy":-1,"count":3})", {2}, {},
                    "err post failed", 3},
        RefusedCase{"modifierDown", R"({"op":"key","code":0,"flags":131072})", {0}, {},
                    "err post failed", 4},
        RefusedCase{"clickNotMade", R"({"op":"click","x":1,"y":2})", {}, {1}, "err post failed",
                    1},
        RefusedCase{"thirdCharacter", R"({"op":"text","s":"h\u00e9llo"})", {4}, {},
                    "err text cannot type character 3", 6},
        RefusedCase{"firstCharacterNotMade", R"({"op":"text","s":"\ud83d\ude00!"})", {}, {0},
                    "err text cannot type character 1", 1},
        RefusedCase{"twelfthCharacter", R"({"op":"text","s":"abcdefghijkl"})", {22}, {},
                    "err text cannot type character 12", 24}),
    testing::caseName);

// What the window server sees of one posted event, in a few words.
std::string seen(const simulated::PostedEvent& event) {
    char text[160];
    switch (event.kind) {
    case simulated::EventKind::mouse:
        std::snprintf(text, sizeof text, "mouse %d %s b%d c%lld", static_cast<int>(event.type),
                      describe(event.position).c_str(), static_cast<int>(event.button),
                      static_cast<long long>(event.clickState.value_or(0)));
        break;
    case simulated::EventKind::scroll:
        std::snprintf(text, sizeof text, "wheel %d %d", event.wheel1, event.wheel2);
        break;
    case simulated::EventKind::keyboard:
        std::snprintf(text, sizeof text, "key %d %s %#llx u%zu", event.keyCode,
                      event.down ? "down" : "up",
                      static_cast<unsigned long long>(event.flags.value_or(0)),
                      event.unicode.size());
        break;
    }
    return text;
}

struct PerformCase {
    const char* line;
    std::vector<std::string> events;
};

TEST_F(RunTest, HandsTheCoercedArgumentsToTheActions) {
    const PerformCase cases[] = {
        {R"({"op":"move","x":10.5,"y":-3})", {"mouse 5 (10.5, -3) b0 c0"}},
        {R"({"op":"move","x":10.5})", {}},
        {R"({"op":"click","x":5,"y":6,"button":"right","count":2})",
         {"mouse 3 (5, 6) b1 c1", "mouse 4 (5, 6) b1 c1", "mouse 3 (5, 6) b1 c2",
          "mouse 4 (5, 6) b1 c2"}},
        {R"({"op":"click","x":5,"y":6,"button":7,"count":-4})",
         {"mouse 1 (5, 6) b0 c1", "mouse 2 (5, 6) b0 c1"}},
        {R"({"op":"scroll","x":1,"y":2,"dx":-250,"dy":3.5,"count":2})",
         {"mouse 5 (1, 2) b0 c0", "wheel 4 -100", "wheel 4 -100"}},
        {R"({"op":"scroll","y":2})", {"wheel 0 0"}},
        {R"({"op":"key","code":127.9})", {"key 127 down 0 u0", "key 127 up 0 u0"}},
        {R"({"op":"key","code":0,"flags":131072.4})",
         {"key 56 down 0x20000 u0", "key 0 down 0x20000 u0", "key 0 up 0x20000 u0",
          "key 56 up 0 u0"}},
        {R"({"op":"key","code":128})", {}},
        {R"({"op":"text","s":"\u00e9"})", {"key 0 down 0 u1", "key 0 up 0 u1"}},
        {R"({"op":"text","s":""})", {}},
    };
    world().trusted = true;
    const Agent agent = start({"serve"});
    for (const PerformCase& c : cases) {
        SCOPED_TRACE(c.line);
        world().posted.clear();
        runLine(agent, c.line);
        std::vector<std::string> events;
        for (const simulated::PostedEvent& event : world().posted) events.push_back(seen(event));
        EXPECT_EQ(events, c.events);
    }
}

TEST_F(RunTest, ADragGoesFromTheFirstPointToTheSecond) {
    world().trusted = true;
    const Agent agent = start({"serve"});
    EXPECT_EQ(runLine(agent, R"({"op":"drag","x1":1,"y1":2,"x2":13,"y2":-22})"), "ok");
    ASSERT_EQ(world().posted.size(), 15U);
    EXPECT_EQ(seen(world().posted.front()), "mouse 5 (1, 2) b0 c0");
    EXPECT_EQ(seen(world().posted[2]), "mouse 6 (2, 0) b0 c0");
    EXPECT_EQ(seen(world().posted.back()), "mouse 2 (13, -22) b0 c1");
}

} // namespace
} // namespace kestrum
