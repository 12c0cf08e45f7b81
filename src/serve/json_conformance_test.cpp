// The public JSON conformance corpus, line by line through the serve loop:
// every case gets exactly one reply, valid objects reach the dispatcher,
// everything else is refused, and the cases JSON leaves open never crash.
#include "serve/serve.h"

#include "core/text.h"
#include "support/simulated_agent.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::SimulatedTest;

const std::string parseError = "err parse invalid command";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<fs::path> corpus() {
    std::vector<fs::path> cases;
    const fs::path folder = KESTRUM_JSON_SUITE;
    if (!fs::is_directory(folder)) return cases;
    for (const auto& entry : fs::directory_iterator(folder)) cases.push_back(entry.path());
    std::sort(cases.begin(), cases.end());
    return cases;
}

// Whether the line, once its invalid UTF-8 is repaired, is a JSON object.
bool repairsIntoObject(const std::string& bytes) {
    const std::string repaired = repairUtf8(bytes);
    if (repaired == bytes) return false;
    const auto value = nlohmann::json::parse(repaired, nullptr, false);
    return !value.is_discarded() && value.is_object();
}

class JsonConformance : public SimulatedTest {
protected:
    // Serves the one line and returns every reply after "ready".
    std::vector<std::string> repliesTo(const std::string& line) {
        testing::resetPlatform();
        world().inputChunks = {line + "\n"};
        serve(start());
        auto lines = testing::outputLines();
        if (!lines.empty() && lines.front() == "ready") lines.erase(lines.begin());
        return lines;
    }
};

TEST_F(JsonConformance, EveryCaseGetsExactlyOneFittingReply) {
    const auto cases = corpus();
    if (cases.empty()) {
        // A continuous-integration run has the corpus beside the repository,
        // so there a missing one is a broken checkout, not a reason to skip.
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << "corpus not found at " << KESTRUM_JSON_SUITE;
        GTEST_SKIP() << "corpus not found at " << KESTRUM_JSON_SUITE;
    }
    std::map<char, int> served; // by the case's first letter: y, n or i
    for (const fs::path& path : cases) {
        const std::string bytes = readFile(path);
        // A line feed would make the case several lines.
        if (bytes.find('\n') != std::string::npos) continue;
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        const auto replies = repliesTo(bytes);
        ASSERT_EQ(replies.size(), 1u);
        ++served[name[0]];
        const std::string& reply = replies.front();
        if (name.rfind("y_", 0) == 0) {
            // A valid document is an object exactly when it opens with a brace.
            const auto first = bytes.find_first_not_of(" \t");
            const bool object = first != std::string::npos && bytes[first] == '{';
            // Nothing is trusted on the default simulated desktop, so an object
            // that reaches the dispatcher is answered by it, never by the parser.
            if (object) EXPECT_NE(reply, parseError);
            else EXPECT_EQ(reply, parseError);
        } else if (name.rfind("n_", 0) == 0) {
            if (repairsIntoObject(bytes)) EXPECT_NE(reply, parseError);
            else EXPECT_EQ(reply, parseError);
        }
    }
    // All three kinds went through: a wrong folder cannot pass unnoticed.
    EXPECT_GT(served['y'], 50);
    EXPECT_GT(served['n'], 50);
    EXPECT_GT(served['i'], 10);
}

} // namespace
} // namespace kestrum
