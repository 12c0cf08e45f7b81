// The built executable, run through pipes the way a parent runs it.
#include "support/cases.h"
#include "support/child.h"

#include <gtest/gtest.h>

namespace kestrum::testing {
namespace {

const std::string binary = KESTRUM_BINARY;
const std::string usageBytes =
    "usage: kestrum status | request-screen | request-automation <app>\xE2\x80\xA6 | request-audio | "
    "serve\n";

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const UsageCase& c, std::ostream* out) {
    *out << c.name << ": " << ::testing::PrintToString(c.arguments);
}

class UsageProcessTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageProcessTest, ExactUsageBytesOnStandardErrorAndStatusTwo) {
    const Finished result = runChild(binary, GetParam().arguments);
    EXPECT_EQ(result.err, usageBytes);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exitCode, 2);
}

INSTANTIATE_TEST_SUITE_P(
    NotAVerb, UsageProcessTest,
    ::testing::Values(UsageCase{"noArgument", {}}, UsageCase{"capitals", {"STATUS"}},
                      UsageCase{"trailingSpace", {"status "}}, UsageCase{"prefix", {"request"}},
                      UsageCase{"option", {"--help"}}, UsageCase{"emptyArgument", {""}}),
    caseName);

void expectOneJsonLineAndStatusZero(const std::vector<std::string>& arguments) {
    const Finished result = runChild(binary, arguments);
    SCOPED_TRACE(arguments.front());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1);
    EXPECT_EQ(result.out.front(), '{');
}

// request-audio, which may wait for an answer, is run by the permission tests.
TEST(VerbProcess, OneShotVerbsWriteOneLineAndExitZero) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"status"}, std::vector<std::string>{"status", "extra"},
          std::vector<std::string>{"request-automation", "org.example.none"}}) {
        expectOneJsonLineAndStatusZero(arguments);
    }
}

// request-screen may show the Screen Recording prompt on a Mac: the names
// that begin with "Prompting" get the label "prompts".
TEST(PromptingVerbProcess, RequestScreenWritesOneLineAndExitsZero) {
    expectOneJsonLineAndStatusZero({"request-screen"});
}

TEST(PromptingVerbProcess, RequestScreenWritesExactlyOneOfTwoLines) {
    const Finished result = runChild(binary, {"request-screen"});
    EXPECT_TRUE(result.out == "{\"screen\":false}\n" || result.out == "{\"screen\":true}\n")
        << result.out;
    EXPECT_EQ(result.exitCode, 0);
}

TEST(VerbProcess, StatusLineReachesTheParentBeforeTheProcessEnds) {
    // The parent keeps standard input open and reads the line while the
    // child may still be running: nothing but the flush can push it out.
    Child child = startChild(binary, {"status"});
    const std::string line = readLine(child);
    EXPECT_EQ(line.front(), '{');
    const Finished rest = finish(child);
    EXPECT_EQ(rest.out, "");
    EXPECT_EQ(rest.exitCode, 0);
}

} // namespace
} // namespace kestrum::testing
