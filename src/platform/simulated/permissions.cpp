/*
 * Answers the permission and library parts of the seam from settings on the world, logging each
 * call through record before it answers. Handles the core sees are disguised pointers. An Apple
 * event address is a heap string holding the bundle identifier. A service name points into a
 * static deque of strings. The one library is the address of a static int. Request lookups hand
 * back a function that passes the caller's handler to answer, and answer's handlerMode decides
 * when that handler runs.
 */
#include "platform/simulated/internal.h"

#include <deque>
#include <tuple>

namespace kestrum::simulated::detail {

using platform::AppleEventAddress;
using platform::Library;
using platform::ServiceName;

// The address of one static int stands as the only library handle; lookups compare against it, so
// any other pointer, null included, gets an empty function.
Library* theLibrary() {
    static int marker = 0;
    return reinterpret_cast<Library*>(&marker);
}

// A non-null ServiceName is read back as the std::string that createServiceName stored; null is
// logged as "(none)" rather than dereferenced.
const std::string& serviceText(ServiceName* service) {
    static const std::string none = "(none)";
    return service ? *reinterpret_cast<std::string*>(service) : none;
}

bool isProcessTrusted() {
    record("isProcessTrusted");
    return world().trusted;
}

bool preflightScreenCapture() {
    record("preflightScreenCapture");
    return world().screenPreflight;
}

bool requestScreenCapture() {
    record("requestScreenCapture");
    return world().screenRequest;
}

AppleEventAddress* createAppleEventAddress(const std::string& bundleId) {
    record("createAppleEventAddress", bundleId);
    // An identifier listed in withoutAddress yields null without touching liveAddresses, so no
    // release is owed for it.
    if (world().withoutAddress.count(bundleId) > 0) return nullptr;
    ++world().liveAddresses;
    // Each address made here counts in liveAddresses until releaseAppleEventAddress deletes the
    // string and lowers the count again.
    return reinterpret_cast<AppleEventAddress*>(new std::string(bundleId));
}

void releaseAppleEventAddress(AppleEventAddress* address) {
    record("releaseAppleEventAddress");
    --world().liveAddresses;
    delete reinterpret_cast<std::string*>(address);
}

std::int32_t determinePermissionToAutomate(AppleEventAddress* address, std::uint32_t eventClass,
                                           std::uint32_t eventId, bool ask) {
    // The identifier is read before the call is logged, so the address must be a non-null one from
    // createAppleEventAddress.
    const std::string& bundleId = *reinterpret_cast<std::string*>(address);
    record("determinePermissionToAutomate",
           joinArgs(bundleId, eventClass, eventId, ask ? "ask" : "noask"));
    World& w = world();
    auto found = w.automationAnswers.find(bundleId);
    if (found == w.automationAnswers.end() || found->second.empty()) return -600;
    // Each identifier's ask counter rises on every ask and is clamped to the last entry. With
    // answers {-1, 0}, asks 0, 1 and 2 give -1, 0 and 0.
    const std::size_t index = w.asksMade[bundleId]++;
    const auto& answers = found->second;
    return answers[std::min(index, answers.size() - 1)];
}

bool isOperatingSystemAtLeast(int major, int minor, int patch) {
    record("isOperatingSystemAtLeast", joinArgs(major, minor, patch));
    const World& w = world();
    // Tuples compare left to right: 15.0.0 against 14.9.9 is true because 15 > 14, and 15.0.0
    // against 15.1.0 is false at the minor number.
    return std::tie(w.osMajor, w.osMinor, w.osPatch) >= std::tie(major, minor, patch);
}

Library* openLibrary(const std::string& path, int mode) {
    record("openLibrary", joinArgs(path, mode));
    return world().libraryAvailable ? theLibrary() : nullptr;
}

platform::PreflightFunction lookupPreflight(Library* library, const std::string& name) {
    record("lookup", name);
    if (library != theLibrary() || name != "TCCAccessPreflight" || !world().preflightAvailable) {
        return {};
    }
    // The lambda captures nothing and reads preflightResult when it is called, so a test may
    // change the result after the lookup.
    return [](ServiceName* service, const void* options) -> std::intptr_t {
        record("TCCAccessPreflight", joinArgs(serviceText(service), options ? "options" : "null"));
        return world().preflightResult;
    };
}

void answer(platform::AnswerHandler handler) {
    World& w = world();
    switch (w.handlerMode) {
    case HandlerMode::atOnce:
        handler(w.handlerAnswer);
        break;
    case HandlerMode::afterDelay:
        // The due time is the delay in seconds turned into microseconds: now 0 and a delay of 0.25
        // give 250000, which advance fires once crossed.
        w.delayedHandlers.emplace_back(w.now + static_cast<std::int64_t>(w.handlerDelay * 1e6),
                                       std::move(handler));
        break;
    case HandlerMode::otherThread: {
        // The thread is joined at once, so the handler has run, on another thread, before the
        // request returns.
        std::thread thread([handler, answer = w.handlerAnswer] { handler(answer); });
        thread.join();
        break;
    }
    case HandlerMode::never:
        // A kept handler waits for fireAudioHandlers, or is dropped by releaseHandlers or reset.
        w.keptHandlers.push_back(std::move(handler));
        break;
    }
}

platform::RequestFunction lookupRequest(Library* library, const std::string& name) {
    record("lookup", name);
    if (library != theLibrary() || name != "TCCAccessRequest" || !world().requestAvailable) {
        return {};
    }
    return [](ServiceName* service, const void* options, platform::AnswerHandler handler) {
        record("TCCAccessRequest", joinArgs(serviceText(service), options ? "options" : "null"));
        answer(std::move(handler));
    };
}

bool automationSupported() {
    record("automationSupported");
    return world().automationSupported;
}

ServiceName* createServiceName(const std::string& text) {
    record("createServiceName", text);
    // Made once at start-up and kept for the whole run, like the real one.
    static std::deque<std::string> kept;
    kept.push_back(text);
    return reinterpret_cast<ServiceName*>(&kept.back());
}


} // namespace kestrum::simulated::detail
