// The permission verbs of the built executable, read the way a parent reads
// them: one line of JSON whose member order is part of the format.
#include "support/cases.h"
#include "support/child.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace kestrum::testing {
namespace {

const std::string binary = KESTRUM_BINARY;
using Keys = std::vector<std::string>;
// "unsupported" is what a desktop without Apple Events reports for automation.
const std::set<std::string> automationStates{"granted", "denied", "missing", "unknown",
                                             "unsupported"};
const std::set<std::string> audioStates{"granted", "denied", "missing", "unknown", "unsupported"};

// The one line the verb wrote, parsed with its members in written order.
nlohmann::ordered_json onlyLine(const std::vector<std::string>& arguments) {
    const Finished result = runChild(binary, arguments);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(result.out.empty());
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
    return nlohmann::ordered_json::parse(result.out, nullptr, false);
}

Keys keysOf(const nlohmann::ordered_json& object) {
    Keys keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

void expectStates(const nlohmann::ordered_json& automation) {
    for (const auto& [key, value] : automation.items()) {
        ASSERT_TRUE(value.is_string()) << key;
        EXPECT_EQ(automationStates.count(value.get<std::string>()), 1u) << key << ": " << value;
    }
}

TEST(PermissionProcess, StatusWritesTheReportWithItsMembersInOrder) {
    const nlohmann::ordered_json report = onlyLine({"status"});
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(keysOf(report), (Keys{"accessibility", "audio", "automation", "screen"}));
    EXPECT_TRUE(report["accessibility"].is_boolean());
    EXPECT_TRUE(report["screen"].is_boolean());
    ASSERT_TRUE(report["audio"].is_string());
    EXPECT_EQ(audioStates.count(report["audio"].get<std::string>()), 1u);
    ASSERT_TRUE(report["automation"].is_object());
    EXPECT_EQ(keysOf(report["automation"]), (Keys{"com.apple.finder", "com.apple.systemevents"}));
    expectStates(report["automation"]);
}

struct AutomationCase {
    const char* name;
    Keys targets;
    Keys members; // in written order
};

void PrintTo(const AutomationCase& c, std::ostream* out) { *out << c.name; }

class RequestAutomationProcess : public ::testing::TestWithParam<AutomationCase> {};

TEST_P(RequestAutomationProcess, WritesOneMemberPerDistinctTarget) {
    Keys arguments{"request-automation"};
    arguments.insert(arguments.end(), GetParam().targets.begin(), GetParam().targets.end());
    const nlohmann::ordered_json line = onlyLine(arguments);
    ASSERT_TRUE(line.is_object());
    EXPECT_EQ(keysOf(line), Keys{"automation"});
    ASSERT_TRUE(line["automation"].is_object());
    EXPECT_EQ(keysOf(line["automation"]), GetParam().members);
    expectStates(line["automation"]);
}

// Applications that exist nowhere: there is nothing to launch and no one to
// ask, so the answer comes without a prompt.
INSTANTIATE_TEST_SUITE_P(
    Targets, RequestAutomationProcess,
    ::testing::Values(
        AutomationCase{"one", {"org.example.one"}, {"org.example.one"}},
        AutomationCase{"sorted", {"org.example.b", "org.example.a"}, {"org.example.a", "org.example.b"}},
        AutomationCase{"empty", {""}, {""}},
        AutomationCase{"beyondAscii", {"org.exämple.日本"}, {"org.exämple.日本"}}),
    caseName);

// What follows may show the system's consent prompt and wait for someone to
// answer it: automation of applications every Mac has, and the audio request
// (up to 180 s). Their names begin with "Prompting", which the build turns
// into the CTest label "prompts", so that a machine with no one in front of
// it can leave them out.
INSTANTIATE_TEST_SUITE_P(
    Prompting, RequestAutomationProcess,
    ::testing::Values(
        AutomationCase{"none", {}, {"com.apple.finder", "com.apple.systemevents"}},
        AutomationCase{"repeated", {"com.apple.finder", "com.apple.finder"}, {"com.apple.finder"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PromptingPermissionProcess, RequestAudioWritesOneState) {
    const nlohmann::ordered_json line = onlyLine({"request-audio"});
    ASSERT_TRUE(line.is_object());
    EXPECT_EQ(keysOf(line), Keys{"audio"});
    ASSERT_TRUE(line["audio"].is_string());
    EXPECT_EQ(audioStates.count(line["audio"].get<std::string>()), 1u);
}

} // namespace
} // namespace kestrum::testing
