#include "platform/simulated/internal.h"

#include <algorithm>

namespace kestrum::simulated {

World& world() {
    static World theWorld;
    return theWorld;
}

void joinThreads() {
    for (auto& thread : world().threads) {
        if (thread.joinable()) thread.join();
    }
    world().threads.clear();
}

void reset() {
    joinThreads();
    World& w = world();
    // Kept handlers may own what the core made (a lock, say) and release it
    // as they go, which records a call: they go first, before the log is
    // cleared.
    w.keptHandlers.clear();
    w.delayedHandlers.clear();
    // World holds a mutex, so it is rebuilt member by member through a fresh
    // value rather than assigned whole.
    World fresh;
    w.sourceAvailable = fresh.sourceAvailable;
    w.trusted = fresh.trusted;
    w.screenPreflight = fresh.screenPreflight;
    w.screenRequest = fresh.screenRequest;
    w.automationAnswers.clear();
    w.withoutAddress.clear();
    w.automationSupported = fresh.automationSupported;
    w.osMajor = fresh.osMajor;
    w.osMinor = fresh.osMinor;
    w.osPatch = fresh.osPatch;
    w.libraryAvailable = fresh.libraryAvailable;
    w.preflightAvailable = fresh.preflightAvailable;
    w.requestAvailable = fresh.requestAvailable;
    w.preflightResult = fresh.preflightResult;
    w.handlerMode = fresh.handlerMode;
    w.handlerAnswer = fresh.handlerAnswer;
    w.handlerDelay = fresh.handlerDelay;
    w.applications.clear();
    w.runLoopReturnsAtOnce = fresh.runLoopReturnsAtOnce;
    w.atOnceCostMicros = fresh.atOnceCostMicros;
    w.failingCreations.clear();
    w.failEveryCreation = false;
    w.wallClockJumps.clear();
    w.inputChunks.clear();
    w.inputError = false;
    w.calls.clear();
    w.posted.clear();
    w.output.clear();
    w.flushedOutput.clear();
    w.errorOutput.clear();
    w.lineBuffered = false;
    w.now = 0;
    w.wallOffset = fresh.wallOffset;
    w.creations = 0;
    w.asksMade.clear();
    w.chunksRead = 0;
    w.chunkOffset = 0;
    w.liveEvents = 0;
    w.liveAddresses = 0;
    w.liveLocks = 0;
}

std::vector<std::string> callOps() {
    std::lock_guard guard(world().mutex);
    std::vector<std::string> ops;
    for (const Call& call : world().calls) ops.push_back(call.op);
    return ops;
}

std::vector<std::string> callsNamed(const std::string& op) {
    std::lock_guard guard(world().mutex);
    std::vector<std::string> args;
    for (const Call& call : world().calls) {
        if (call.op == op) args.push_back(call.args);
    }
    return args;
}

void fireAudioHandlers(bool granted) {
    auto handlers = world().keptHandlers;
    for (auto& handler : handlers) handler(granted);
}

const platform::Platform& simulatedPlatform() {
    static const platform::Platform table{detail::eventServices(), detail::permissionServices(),
                                          detail::applicationServices(),
                                          detail::streamServices()};
    return table;
}

namespace detail {

void record(const std::string& op, const std::string& args) {
    std::lock_guard guard(world().mutex);
    world().calls.push_back({op, args, world().now});
}

double wallNow() {
    const World& w = world();
    double wall = static_cast<double>(w.now) / 1e6 + w.wallOffset;
    for (const auto& [at, seconds] : w.wallClockJumps) {
        if (at <= w.now) wall += seconds;
    }
    return wall;
}

void advance(std::int64_t micros) {
    World& w = world();
    const std::int64_t target = w.now + std::max<std::int64_t>(micros, 0);
    // A handler that answers after a delay is due at a point on the clock;
    // it fires as the slice that crosses that point runs.
    while (!w.delayedHandlers.empty()) {
        auto next = std::min_element(w.delayedHandlers.begin(), w.delayedHandlers.end(),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
        if (next->first > target) break;
        auto [due, handler] = std::move(*next);
        w.delayedHandlers.erase(next);
        {
            std::lock_guard guard(w.mutex);
            w.now = std::max(w.now, due);
        }
        handler(w.handlerAnswer);
    }
    std::lock_guard guard(w.mutex);
    w.now = target;
}

} // namespace detail
} // namespace kestrum::simulated
