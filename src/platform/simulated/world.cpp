#include "platform/simulated/internal.h"

#include <algorithm>
#include <new>

namespace kestrum::simulated {

std::mutex& worldMutex() {
    static std::mutex mutex;
    return mutex;
}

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

void releaseHandlers() {
    world().keptHandlers.clear();
    world().delayedHandlers.clear();
}

void reset() {
    joinThreads();
    // Kept handlers may own what the core made (a lock, say) and release it
    // as they go, which records a call: they go first, before the log is
    // cleared.
    releaseHandlers();
    world() = World{};
}

std::vector<std::string> callOps() {
    std::lock_guard guard(worldMutex());
    std::vector<std::string> ops;
    for (const Call& call : world().calls) ops.push_back(call.op);
    return ops;
}

std::vector<std::string> callsNamed(const std::string& op) {
    std::lock_guard guard(worldMutex());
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

void record(const std::string& op, const std::string& args) {
    std::size_t index = 0;
    {
        std::lock_guard guard(worldMutex());
        world().calls.push_back({op, args, world().now});
        index = world().calls.size() - 1;
    }
    if (world().stopDuringCall == index) detail::stopArrives();
    if (world().memoryRunsOutIn == op) {
        world().memoryRunsOutIn.reset();
        throw std::bad_alloc();
    }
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
            std::lock_guard guard(worldMutex());
            w.now = std::max(w.now, due);
        }
        handler(w.handlerAnswer);
    }
    std::lock_guard guard(worldMutex());
    w.now = target;
}

} // namespace kestrum::simulated
