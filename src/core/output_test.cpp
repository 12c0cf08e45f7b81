#include "core/output.h"

#include "support/cases.h"
#include "support/simulated_agent.h"

namespace kestrum {
namespace {

using testing::SimulatedTest;

struct JsonCase {
    const char* name;
    nlohmann::json object;
    const char* line;
};

void PrintTo(const JsonCase& c, std::ostream* out) { *out << c.name; }

class EmitJsonTest : public SimulatedTest, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(EmitJsonTest, WritesOneCompactSortedLine) {
    const Agent agent = start();
    emitJSON(agent, GetParam().object);
    EXPECT_EQ(world().output, std::string(GetParam().line) + "\n");
    // The line has left the process before emitJSON returns.
    EXPECT_EQ(world().flushedOutput, world().output);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, EmitJsonTest,
    ::testing::Values(
        JsonCase{"empty", nlohmann::json::object(), "{}"},
        JsonCase{"sortedTopLevel", {{"screen", true}, {"accessibility", false}, {"audio", "denied"}},
                 R"({"accessibility":false,"audio":"denied","screen":true})"},
        JsonCase{"sortedNested",
                 {{"b", {{"com.apple.systemevents", "unknown"}, {"com.apple.finder", "granted"}}},
                  {"a", 1}},
                 R"({"a":1,"b":{"com.apple.finder":"granted","com.apple.systemevents":"unknown"}})"},
        JsonCase{"capitalsBeforeLowerCase", {{"b", 1}, {"B", 2}, {"a", 3}}, R"({"B":2,"a":3,"b":1})"},
        JsonCase{"slashesEscapedInKeysAndValues", {{"a/b", "c/d//"}}, R"({"a\/b":"c\/d\/\/"})"},
        JsonCase{"quotesAndControls", {{"k", "say \"hi\"\n\t\\"}}, R"({"k":"say \"hi\"\n\t\\"})"},
        JsonCase{"nonAsciiUnescaped", {{"k", "\xC3\xA9\xF0\x9F\x98\x80"}},
                 "{\"k\":\"\xC3\xA9\xF0\x9F\x98\x80\"}"},
        JsonCase{"invalidUtf8FallsBack", {{"k", "\xFF"}}, "{}"},
        JsonCase{"notAnObjectFallsBack", nlohmann::json::array({1}), "{}"}),
    testing::caseName);

TEST_F(SimulatedTest, EmitWritesTheLineAndOneLineFeedThenFlushes) {
    const Agent agent = start();
    emit(agent, "ready");
    EXPECT_EQ(world().output, "ready\n");
    EXPECT_EQ(simulated::callOps(), (std::vector<std::string>{"writeOutput", "flushOutput"}));
    EXPECT_EQ(world().flushedOutput, "ready\n");
}

} // namespace
} // namespace kestrum
