#include "permissions/launch.h"

#include "permissions/slices.h"

namespace kestrum {
namespace {

constexpr double launchWait = 10.0;
constexpr double launchSlice = 0.1;

} // namespace

bool running(const Agent& agent, const std::string& bundleId) {
    return agent.platform->applications.isRunning(bundleId);
}

void launchHidden(const Agent& agent, const std::string& bundleId) {
    // A running application is left exactly as it is: neither hidden nor
    // brought forward.
    if (running(agent, bundleId)) return;
    const auto& applications = agent.platform->applications;
    const std::optional<std::string> location = applications.locate(bundleId);
    if (!location) return;
    const platform::OpenConfiguration hidden{.activates = false, .hides = true};
    // What the launch produced is of no use: the running test below is what
    // tells whether the application came up.
    applications.openApplication(*location, hidden, [] {});
    const double deadline = deadlineAfter(agent, launchWait);
    // The running test comes first, so even a wait that ends by its deadline
    // looks once more at the application.
    while (!running(agent, bundleId) && beforeDeadline(agent, deadline)) {
        runSlice(agent, launchSlice);
    }
}

} // namespace kestrum
