// Breaches of the documented rules, the fake's bookkeeping between tests,
// and the line between the program and the libraries around it.
#include "fake.h"
#include "internal.h"

#import <Foundation/Foundation.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace kestrum::fake {
namespace {

// Until the tests install their own, a breach is said on standard error and
// ends the process: a kestrum built on the fake never carries on past one.
void endProcess(const std::string& what) {
    std::fprintf(stderr, "macOS fake: %s\n", what.c_str());
    std::abort();
}

ViolationHandler handler = endProcess;

std::vector<Keeper>& keepers() {
    static std::vector<Keeper> all;
    return all;
}

// Where the program itself is loaded: the fake is linked into it.
const void* programBase() {
    static const void* const base = [] {
        Dl_info info{};
        dladdr(reinterpret_cast<const void*>(&programBase), &info);
        return static_cast<const void*>(info.dli_fbase);
    }();
    return base;
}

} // namespace

ViolationHandler setViolationHandler(ViolationHandler newHandler) {
    const ViolationHandler previous = handler;
    handler = newHandler;
    return previous;
}

void violation(const std::string& function, const std::string& what) {
    handler(function + ": " + what);
}

bool inProgram(const void* address) {
    Dl_info info{};
    return dladdr(address, &info) != 0 && info.dli_fbase == programBase();
}

void addKeeper(const Keeper& keeper) { keepers().push_back(keeper); }

std::string utf8Of(NSString* text) {
    const char* bytes = [text UTF8String];
    return bytes == nullptr ? std::string() : std::string(bytes);
}

IMP replaceMethod(Class cls, SEL selector, IMP replacement, bool classMethod) {
    Class owner = classMethod ? object_getClass(cls) : cls;
    Method method = classMethod ? class_getClassMethod(cls, selector)
                                : class_getInstanceMethod(cls, selector);
    if (method == nullptr) {
        endProcess(std::string("no method ") + sel_getName(selector) + " to take over in " +
                   class_getName(cls));
    }
    // The method may be inherited: what it did is what the class did until now.
    const IMP original = method_getImplementation(method);
    class_replaceMethod(owner, selector, replacement, method_getTypeEncoding(method));
    return original;
}

std::vector<std::string> unreleased() {
    std::vector<std::string> lines;
    for (const Keeper& keeper : keepers()) keeper.unreleased(lines);
    return lines;
}

void reset() {
    for (const Keeper& keeper : keepers()) keeper.reset();
}

} // namespace kestrum::fake

// What LeakSanitizer finds in the Objective-C runtime is the runtime's own
// tables of the classes it loaded, made once and kept for the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libobjc.so\n"; }
// And a kestrum on the fake says nothing on standard error of what it left
// out.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

// GNUstep sets a class up the first time it is used and keeps what it made
// until the process ends, out of LeakSanitizer's sight. The classes whose
// set-up does so are set up here, before the program runs, with the leak
// checker looking away: what is left over is GNUstep's, not the program's.
@interface KestrumFakeFoundationSetUp : NSObject
@end

@implementation KestrumFakeFoundationSetUp

+ (void)load {
    if (__lsan_disable != nullptr) __lsan_disable();
    @autoreleasepool {
        [NSProcessInfo processInfo];
    }
    if (__lsan_enable != nullptr) __lsan_enable();
}

@end
