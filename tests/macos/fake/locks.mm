// NSLock, with the rules Apple gives it: unlocked by the thread that locked
// it, never locked twice by one thread, not released while held. The locks
// the program makes are written into the world's log; GNUstep's own are
// only checked.
// https://developer.apple.com/documentation/foundation/nslock
#include "internal.h"

#import <Foundation/Foundation.h>

#include <mutex>
#include <optional>
#include <thread>

namespace kestrum::fake {
namespace {

using simulated::record;

struct LockState {
    bool ofProgram = false;
    std::optional<std::thread::id> holder;
};

struct Locks {
    std::mutex mutex;
    std::map<const void*, LockState> states;
};

Locks& locks() {
    static Locks all;
    return all;
}

IMP originalInit = nullptr;
IMP originalLock = nullptr;
IMP originalUnlock = nullptr;
IMP originalDealloc = nullptr;

// The state of a lock made since the fake took NSLock over, or none.
std::optional<LockState> stateOf(id lock) {
    std::lock_guard guard(locks().mutex);
    const auto found = locks().states.find(lock);
    if (found == locks().states.end()) return std::nullopt;
    return found->second;
}

void setHolder(id lock, std::optional<std::thread::id> holder) {
    std::lock_guard guard(locks().mutex);
    locks().states[lock].holder = holder;
}

id initLock(id self, SEL selector) {
    const bool ofProgram = inProgram(__builtin_return_address(0));
    id made = asFunction<id(id, SEL)>(originalInit)(self, selector);
    if (made == nil) return nil;
    {
        std::lock_guard guard(locks().mutex);
        locks().states[made] = LockState{ofProgram, std::nullopt};
    }
    if (ofProgram) {
        record("createLock");
        ++simulated::world().liveLocks;
    }
    return made;
}

void lock(id self, SEL selector) {
    const std::optional<LockState> state = stateOf(self);
    if (state && state->holder == std::this_thread::get_id()) {
        violation("-[NSLock lock]", "locked again by the thread that holds it: it would never return");
        return;
    }
    asFunction<void(id, SEL)>(originalLock)(self, selector);
    if (!state) return;
    setHolder(self, std::this_thread::get_id());
    if (state->ofProgram) record("lock");
}

void unlock(id self, SEL selector) {
    const std::optional<LockState> state = stateOf(self);
    if (state) {
        if (!state->holder) {
            violation("-[NSLock unlock]", "unlocked while not locked");
            return;
        }
        if (state->holder != std::this_thread::get_id()) {
            violation("-[NSLock unlock]", "unlocked by another thread than the one that locked it");
            return;
        }
        if (state->ofProgram) record("unlock");
        setHolder(self, std::nullopt);
    }
    asFunction<void(id, SEL)>(originalUnlock)(self, selector);
}

void deallocLock(id self, SEL selector) {
    if (const std::optional<LockState> state = stateOf(self)) {
        if (state->holder) violation("-[NSLock release]", "released while locked");
        if (state->ofProgram) {
            record("releaseLock");
            --simulated::world().liveLocks;
        }
        std::lock_guard guard(locks().mutex);
        locks().states.erase(self);
    }
    asFunction<void(id, SEL)>(originalDealloc)(self, selector);
}

} // namespace
} // namespace kestrum::fake

using namespace kestrum::fake;

@interface NSLock (KestrumFakeRules)
@end

@implementation NSLock (KestrumFakeRules)

+ (void)load {
    originalInit = replaceMethod(self, @selector(init), asMethod(initLock));
    originalLock = replaceMethod(self, @selector(lock), asMethod(lock));
    originalUnlock = replaceMethod(self, @selector(unlock), asMethod(unlock));
    originalDealloc = replaceMethod(self, @selector(dealloc), asMethod(deallocLock));
}

@end
