// The unit tests run the macOS backend over the fake of Apple's frameworks:
// the backend's own table, with the simulated world's standard streams and
// stop signals, which the tests drive. A breach of a framework's rule fails
// the test it happens in, and so does an object the test left unreleased.
#include "macos/fake/fake.h"
#include "platform/simulated/recording.h"
#include "support/simulated_agent.h"

namespace kestrum::testing {
namespace {

const platform::Platform& backend() { return platform::nativePlatform(); }

// Two of the backend's operations reach no framework at all (a key event
// carries its own characters; a Mac always has Apple Events), so the fake
// never sees them: they are written into the log here, as the core makes
// them, and the backend answers.
void prepareText(const char16_t* units, std::size_t count) {
    simulated::record("prepareText", simulated::joinArgs(count));
    simulated::world().preparedTexts.emplace_back(units, count);
    backend().events.prepareText(units, count);
}

bool automationSupported() {
    simulated::record("automationSupported");
    return backend().permissions.automationSupported();
}

void failTheTest(const std::string& what) { ADD_FAILURE() << "macOS fake: " << what; }

// Objects a test leaves unreleased are its own failure. OnTestEnd runs the
// listeners last-added first, so this one reports before the result is
// printed.
class UnreleasedObjects : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { fake::reset(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const std::string& line : fake::unreleased()) ADD_FAILURE() << "macOS fake: " << line;
    }
};

class FakeEnvironment : public ::testing::Environment {
    void SetUp() override {
        fake::setViolationHandler(failTheTest);
        ::testing::UnitTest::GetInstance()->listeners().Append(new UnreleasedObjects);
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new FakeEnvironment);

} // namespace

const platform::Platform& agentPlatform() {
    static const platform::Platform table = [] {
        platform::Platform built = backend();
        built.streams = simulated::simulatedPlatform().streams;
        built.process = simulated::simulatedPlatform().process;
        built.events.prepareText = prepareText;
        built.permissions.automationSupported = automationSupported;
        return built;
    }();
    return table;
}

void resetPlatform() {
    simulated::reset();
    fake::reset();
}

} // namespace kestrum::testing
