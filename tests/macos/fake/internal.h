// Shared by the fake's files: rule breaches, the objects handed to the
// program, and which calls come from the program rather than from the
// libraries that stand in for the rest of the system.
#pragma once

#include "platform/simulated/recording.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrum::fake {

// Reports a breach of a documented rule: "function: what was wrong".
void violation(const std::string& function, const std::string& what);

// True when the code at the address belongs to the program itself (the
// backend, the core, the tests) rather than to a shared library, such as
// GNUstep, that also calls the classes the fake takes over.
bool inProgram(const void* address);

// The Core Foundation objects the fake hands out. A released object is kept,
// marked, until reset(), so that a later use is told apart from a use of a
// live one instead of touching freed memory.
enum class Kind { eventSource, event, string };

struct Object {
    explicit Object(Kind kind) : kind(kind) {}
    virtual ~Object() = default;
    Kind kind;
    bool released = false;
};

struct EventSource : Object {
    EventSource() : Object(Kind::eventSource) {}
    std::int32_t stateId = 0;
};

struct Event : Object {
    Event() : Object(Kind::event) {}
    simulated::PostedEvent content;
    std::map<std::uint32_t, std::int64_t> fields; // every integer field set
};

struct String : Object {
    String() : Object(Kind::string) {}
    std::string text;
};

// Takes ownership of a new object and returns it.
Object* keep(std::unique_ptr<Object> object);

// The object at the address as a live object of the kind, or null after
// reporting why it is not one (never made here, released, another kind).
Object* live(const void* address, Kind kind, const char* function);

template <typename T>
T* liveAs(const void* address, Kind kind, const char* function) {
    return static_cast<T*>(live(address, kind, function));
}

// The object at the address whatever its state, or null.
Object* find(const void* address);

// Reset hooks of the files that keep objects of their own: each frees what
// it kept and reports what the program never released.
struct Keeper {
    void (*reset)();
    void (*unreleased)(std::vector<std::string>& lines);
};
void addKeeper(const Keeper& keeper);

} // namespace kestrum::fake

#ifdef __OBJC__
#import <Foundation/Foundation.h>

#include <objc/runtime.h>

namespace kestrum::fake {

// Puts the implementation in place of the class's own (of its class method
// when classMethod is set) for the whole process, and returns the one it
// replaced: what the fake takes over is taken over for every caller.
IMP replaceMethod(Class cls, SEL selector, IMP replacement, bool classMethod = false);

// The runtime keeps every method as an IMP, whatever its signature. The
// casts go through void (*)(), which compilers take for a cast meant.
template <typename Function>
IMP asMethod(Function* function) {
    return reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(function));
}
template <typename Function>
Function* asFunction(IMP method) {
    return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(method));
}

// The text of a Foundation string as UTF-8; empty for nil.
std::string utf8Of(NSString* text);

} // namespace kestrum::fake
#endif
