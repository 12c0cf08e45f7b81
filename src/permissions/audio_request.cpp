#include "permissions/permissions.h"
#include "permissions/probes.h"
#include "permissions/slices.h"

#include <memory>
#include <optional>

namespace kestrum {
namespace {

constexpr double audioWait = 180.0;
constexpr double audioSlice = 0.1;

// What the completion handler delivered, guarded by a lock of its own. The
// handler may run on another thread, before the request returns, after the
// wait is over or never, so the request and the handler own the cell jointly
// and the last of them to let go releases the lock.
struct AnswerCell {
    platform::Lock* lock = nullptr;
    std::optional<bool> answer;
};

// The platform tables live for the whole process, so a handler may keep a
// pointer to one however late it runs.
std::shared_ptr<AnswerCell> makeAnswerCell(const platform::ApplicationServices* services) {
    return {new AnswerCell{services->createLock(), std::nullopt}, [services](AnswerCell* cell) {
                services->releaseLock(cell->lock);
                delete cell;
            }};
}

platform::AnswerHandler storeAnswer(const platform::ApplicationServices* services,
                                    std::shared_ptr<AnswerCell> cell) {
    return [services, cell](bool granted) {
        services->lock(cell->lock);
        cell->answer = granted;
        services->unlock(cell->lock);
    };
}

// The lock is held for the read alone, never across a slice or another
// platform call, so the handler is never kept waiting by the run loop.
bool answered(const platform::ApplicationServices* services, const AnswerCell& cell) {
    services->lock(cell.lock);
    const bool hasAnswer = cell.answer.has_value();
    services->unlock(cell.lock);
    return hasAnswer;
}

void requestAndWait(const Agent& agent, const platform::RequestFunction& request) {
    const platform::ApplicationServices* services = &agent.platform->applications;
    const std::shared_ptr<AnswerCell> cell = makeAnswerCell(services);
    request(agent.audioService, nullptr, storeAnswer(services, cell));
    const double deadline = deadlineAfter(agent, audioWait);
    while (beforeDeadline(agent, deadline) && !answered(services, *cell)) {
        runSlice(agent, audioSlice);
    }
}

} // namespace

PermissionState requestSystemAudio(const Agent& agent) {
    const auto& permissions = agent.platform->permissions;
    if (!permissions.isOperatingSystemAtLeast(14, 2, 0)) return "unsupported";
    if (agent.tcc == nullptr) return "unknown";
    const platform::RequestFunction request = permissions.lookupRequest(agent.tcc, "TCCAccessRequest");
    if (!request) return "unknown";
    requestAndWait(agent, request);
    // The handler's answer only ends the wait early; what the system now
    // records is the answer.
    return systemAudio(agent);
}

} // namespace kestrum
