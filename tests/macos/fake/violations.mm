// Breaches of the documented rules, the fake's bookkeeping between tests,
// and the line between the program and the libraries around it.
#include "fake.h"
#include "internal.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

namespace kestrum::fake {
namespace {

// Until the tests install their own, a breach ends the process the way a
// Mac ends one that breaks these rules: loudly.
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
