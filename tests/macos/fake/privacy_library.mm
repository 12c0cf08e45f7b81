// The privacy database's framework, which has no public interface: the
// backend loads it with the dynamic loader and looks its two functions up by
// name. Only the loader's calls from the program's own objects come here
// (the link wraps dlopen and dlsym), so GNUstep still loads what it loads.
#include "internal.h"

#include <CoreFoundation/CoreFoundation.h>

#include <Block.h>
#include <dlfcn.h>

#include <cstring>
#include <thread>

namespace kestrum::fake {
namespace {

using simulated::joinArgs;
using simulated::record;

constexpr const char* privacyFramework =
    "/System/Library/PrivateFrameworks/TCC.framework/Versions/A/TCC";

// The one library this Mac has for the program to load.
int privacyLibrary = 0;

const std::string& serviceText(CFStringRef service, const char* function) {
    static const std::string none = "(none)";
    if (service == nullptr) return none;
    const String* string = liveAs<String>(service, Kind::string, function);
    return string == nullptr ? none : string->text;
}

// The framework's callers declare its two functions so; it ships no header.
// The preflight answers 0 (held), 1 (refused) or something else (undecided).
int TCCAccessPreflight(CFStringRef service, CFDictionaryRef options) {
    const char* function = "TCCAccessPreflight";
    const std::string& text = serviceText(service, function);
    record("TCCAccessPreflight", joinArgs(text, options != nullptr ? "options" : "null"));
    if (service == nullptr) violation(function, "null service");
    return static_cast<int>(simulated::world().preflightResult);
}

using Completion = void (^)(Boolean granted);

// The framework keeps its own copy of the completion block, as a framework
// that calls it later must, and lets go of it once it is done with it.
struct CopiedCompletion {
    explicit CopiedCompletion(Completion completion) : block(Block_copy(completion)) {}
    ~CopiedCompletion() { Block_release(block); }
    CopiedCompletion(const CopiedCompletion&) = delete;
    CopiedCompletion& operator=(const CopiedCompletion&) = delete;
    Completion block;
};

platform::AnswerHandler keptCompletion(Completion completion) {
    const auto copy = std::make_shared<CopiedCompletion>(completion);
    return [copy](bool granted) { copy->block(granted ? 1 : 0); };
}

void TCCAccessRequest(CFStringRef service, CFDictionaryRef options,
                                 Completion completion) {
    const char* function = "TCCAccessRequest";
    const std::string& text = serviceText(service, function);
    record("TCCAccessRequest", joinArgs(text, options != nullptr ? "options" : "null"));
    if (service == nullptr) violation(function, "null service");
    if (completion == nullptr) {
        violation(function, "null completion");
        return;
    }
    simulated::World& world = simulated::world();
    platform::AnswerHandler handler = keptCompletion(completion);
    switch (world.handlerMode) {
    case simulated::HandlerMode::atOnce:
        handler(world.handlerAnswer);
        break;
    case simulated::HandlerMode::afterDelay:
        world.delayedHandlers.emplace_back(
            world.now + static_cast<std::int64_t>(world.handlerDelay * 1e6), std::move(handler));
        break;
    case simulated::HandlerMode::otherThread: {
        std::thread thread([handler, answer = world.handlerAnswer] { handler(answer); });
        thread.join();
        break;
    }
    case simulated::HandlerMode::never:
        world.keptHandlers.push_back(std::move(handler));
        break;
    }
}

} // namespace
} // namespace kestrum::fake

using namespace kestrum;
using namespace kestrum::fake;

// "One of the following two values shall be included in mode: RTLD_LAZY,
// RTLD_NOW."
extern "C" void* __wrap_dlopen(const char* path, int mode) {
    const char* function = "dlopen";
    record("openLibrary", joinArgs(path == nullptr ? "(null)" : path, mode));
    if (((mode & RTLD_LAZY) != 0) == ((mode & RTLD_NOW) != 0)) {
        violation(function,
                  "mode " + std::to_string(mode) + " has neither or both of RTLD_LAZY and RTLD_NOW");
        return nullptr;
    }
    if (path == nullptr || std::strcmp(path, privacyFramework) != 0) return nullptr;
    return simulated::world().libraryAvailable ? &privacyLibrary : nullptr;
}

extern "C" void* __wrap_dlsym(void* handle, const char* name) {
    const char* function = "dlsym";
    record("lookup", name == nullptr ? "(null)" : name);
    if (handle != &privacyLibrary) {
        violation(function, "a handle that dlopen did not give");
        return nullptr;
    }
    if (name == nullptr) {
        violation(function, "null name");
        return nullptr;
    }
    const simulated::World& world = simulated::world();
    if (std::strcmp(name, "TCCAccessPreflight") == 0 && world.preflightAvailable) {
        return reinterpret_cast<void*>(&TCCAccessPreflight);
    }
    if (std::strcmp(name, "TCCAccessRequest") == 0 && world.requestAvailable) {
        return reinterpret_cast<void*>(&TCCAccessRequest);
    }
    return nullptr;
}
