#include "serve/serve.h"

#include "support/simulated_agent.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kestrum {
namespace {

using Lines = std::vector<std::string>;

class ServeTest : public testing::SimulatedTest {
protected:
    // Serves the chunks of standard input and returns the lines written.
    Lines serveInput(std::vector<std::string> chunks) {
        world().inputChunks = std::move(chunks);
        serve(start({"serve"}));
        EXPECT_EQ(world().flushedOutput, world().output) << "every line is flushed";
        return testing::outputLines();
    }
};

TEST_F(ServeTest, ClosedInputGivesReadyAlone) {
    EXPECT_EQ(serveInput({}), Lines{"ready"});
    EXPECT_EQ(world().output, "ready\n");
}

TEST_F(ServeTest, ReadyLeavesBeforeTheFirstReadAndEachReplyBeforeTheNext) {
    world().inputChunks = {"{\"op\":\"ping\"}\n", "[]\n"};
    serve(start({"serve"}));
    EXPECT_EQ(simulated::callOps(),
              (Lines{"writeOutput", "flushOutput", "readInput", "writeOutput", "flushOutput",
                     "readInput", "writeOutput", "flushOutput", "readInput"}));
    EXPECT_EQ(simulated::callsNamed("writeOutput"),
              (Lines{"ready\n", "ok\n", "err parse invalid command\n"}));
}

TEST_F(ServeTest, AReplyIsOutBeforeTheNextCommandPostsOrPauses) {
    world().trusted = true;
    world().inputChunks = {R"({"op":"ping"})"
                           "\n"
                           R"({"op":"drag","x1":1,"y1":2,"x2":3,"y2":4})"
                           "\n"};
    serve(start({"serve"}));
    const Lines calls = simulated::callOps();
    const auto at = [&calls](const std::string& op, std::size_t from = 0) {
        return std::find(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end(), op) -
               calls.begin();
    };
    const auto pingFlushed = at("flushOutput", at("writeOutput", at("readInput")));
    EXPECT_LT(pingFlushed, at("post"));
    EXPECT_LT(pingFlushed, at("sleep"));
    EXPECT_EQ(testing::outputLines(), (Lines{"ready", "ok", "ok"}));
}

TEST_F(ServeTest, LinesWrittenTogetherAreAnsweredInOrder) {
    world().trusted = true;
    EXPECT_EQ(serveInput({"{\"op\":\"ping\"}\n{\"op\":\"move\"}\r\n{}\n  {\"op\":\"ping\"}  "}),
              (Lines{"ready", "ok", "err args move needs x and y", "err command missing op", "ok"}));
}

struct LineCase {
    const char* name;
    std::string line;
    const char* reply;
};

TEST_F(ServeTest, EveryLineGetsExactlyOneReplyAndTheNextIsStillAnswered) {
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    const LineCase cases[] = {
        {"empty", "", "err parse invalid command"},
        {"blank", " \t ", "err parse invalid command"},
        {"array", "[{\"op\":\"ping\"}]", "err parse invalid command"},
        {"trailing text", "{\"op\":\"ping\"} ok", "err parse invalid command"},
        {"no op", "{}", "err command missing op"},
        {"forged line", R"({"op":"x\nok"})", "err unknown op x\\nok"},
        {"forged line through a separator", R"({"op":"x\u2028ok\r"})", "err unknown op x\\u2028ok\\r"},
        {"a million brackets", std::string(1000000, '['), "err parse invalid command"},
        {"deep arrays that close", std::string(100000, '[') + std::string(100000, ']'),
         "err parse invalid command"},
        {"deep objects that close", objects + "1" + std::string(100000, '}'),
         "err parse invalid command"},
        {"8 MiB of text", "{\"op\":\"ping\",\"pad\":\"" + std::string(8 << 20, 'a') + "\"}", "ok"},
        {"bad UTF-8 in a string", "{\"op\":\"\xFFx\xC3\"}", "err unknown op \xEF\xBF\xBDx\xEF\xBF\xBD"},
        {"bad UTF-8 outside a string", "{\"op\":\"ping\"}\xFF", "err parse invalid command"},
        {"too large for a double", R"({"op":"ping","n":1e400})", "err parse invalid command"},
        {"integer too large for 64 bits", R"({"op":"ping","n":99999999999999999999999})", "ok"},
        {"duplicate names", R"({"op":"nothing","op":"ping"})", "ok"},
        {"escaped NUL", R"({"op":"a\u0000b"})", "err unknown op a\\u0000b"},
        {"lone surrogate", R"({"op":"\ud800"})", "err parse invalid command"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::resetPlatform();
        world().trusted = true;
        EXPECT_EQ(serveInput({c.line + "\n{\"op\":\"ping\"}\n"}), (Lines{"ready", c.reply, "ok"}));
    }
}

// The command that memory ran out in is answered, and posts nothing; the
// next lines are answered as ever.
TEST_F(ServeTest, MemoryRunningOutEndsOnlyTheCommandItRanOutIn) {
    world().trusted = true;
    world().memoryRunsOutIn = "isProcessTrusted";
    EXPECT_EQ(serveInput({R"({"op":"move","x":1,"y":2})"
                          "\n"
                          R"({"op":"ping"})"
                          "\n"
                          R"({"op":"move","x":3,"y":4})"
                          "\n"}),
              (Lines{"ready", "err memory exhausted", "ok", "ok"}));
    ASSERT_EQ(world().posted.size(), 1u);
    EXPECT_EQ(world().posted[0].position.x, 3);
    EXPECT_EQ(world().stopHolds, 0);
    EXPECT_EQ(world().errorOutput, "");
}

TEST_F(ServeTest, AnswersWhileAccessibilityComesAndGoes) {
    world().inputChunks = {"{\"op\":\"move\",\"x\":1,\"y\":2}\n", "{\"op\":\"jump\"}\n"};
    const Agent agent = start({"serve"});
    // The second line arrives after Accessibility was granted.
    serve(agent);
    EXPECT_EQ(testing::outputLines(), (Lines{"ready", "err accessibility", "err accessibility"}));
    EXPECT_EQ(simulated::callsNamed("isProcessTrusted").size(), 2U);
}

} // namespace
} // namespace kestrum
