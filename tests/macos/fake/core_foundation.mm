// Core Foundation: the objects the fake hands out, their release, and the
// one string the backend makes.
// https://developer.apple.com/documentation/corefoundation/cfrelease
// https://developer.apple.com/documentation/corefoundation/cfstringcreatewithbytes(_:_:_:_:_:)
#include "internal.h"

#include <CoreFoundation/CoreFoundation.h>

#include <utf8proc.h>

#include <unordered_map>
#include <vector>

namespace kestrum::fake {
namespace {

struct Registry {
    std::vector<std::unique_ptr<Object>> objects;
    std::unordered_map<const void*, Object*> byAddress;
};

Registry& registry() {
    static Registry all;
    return all;
}

const char* nameOf(Kind kind) {
    switch (kind) {
    case Kind::eventSource: return "an event source";
    case Kind::event: return "an event";
    case Kind::string: return "a string";
    }
    return "an object";
}

bool validUtf8(const UInt8* bytes, CFIndex count) {
    utf8proc_ssize_t at = 0;
    while (at < count) {
        utf8proc_int32_t codePoint = 0;
        const utf8proc_ssize_t length = utf8proc_iterate(bytes + at, count - at, &codePoint);
        if (length <= 0) return false;
        at += length;
    }
    return true;
}

void listUnreleased(std::vector<std::string>& lines) {
    for (const auto& object : registry().objects) {
        // The event source is made once and kept for the whole run, and so
        // is the service name; an event lives only as long as its step.
        if (object->kind == Kind::event && !object->released) {
            lines.push_back("an event created under the Create rule was never released (CFRelease)");
        }
    }
}

void forget() {
    registry().byAddress.clear();
    registry().objects.clear();
}

[[maybe_unused]] const bool registered = (addKeeper({forget, listUnreleased}), true);

} // namespace

Object* keep(std::unique_ptr<Object> object) {
    Object* kept = object.get();
    registry().byAddress[kept] = kept;
    registry().objects.push_back(std::move(object));
    return kept;
}

Object* find(const void* address) {
    const auto found = registry().byAddress.find(address);
    return found == registry().byAddress.end() ? nullptr : found->second;
}

Object* live(const void* address, Kind kind, const char* function) {
    if (address == nullptr) {
        violation(function, std::string("null where ") + nameOf(kind) + " is required");
        return nullptr;
    }
    Object* object = find(address);
    if (object == nullptr) {
        violation(function, std::string("not ") + nameOf(kind) + " that the framework made");
        return nullptr;
    }
    if (object->kind != kind) {
        violation(function, std::string(nameOf(object->kind)) + " where " + nameOf(kind) +
                                " is required");
        return nullptr;
    }
    if (object->released) {
        violation(function, std::string(nameOf(kind)) + " used after its release");
        return nullptr;
    }
    return object;
}

} // namespace kestrum::fake

using namespace kestrum;
using namespace kestrum::fake;

// kCFAllocatorDefault is a synonym for NULL.
const CFAllocatorRef kCFAllocatorDefault = nullptr;

// "If cf is NULL, this will cause a runtime error and your application will
// crash." The fake's objects are each released exactly once: the backend
// never retains one.
void CFRelease(CFTypeRef cf) {
    Object* object = find(cf);
    if (cf == nullptr) {
        violation("CFRelease", "null (crashes on a Mac)");
    } else if (object == nullptr) {
        violation("CFRelease", "not an object that the frameworks made");
    } else if (object->released) {
        violation("CFRelease", "released twice");
    } else {
        object->released = true;
        if (object->kind == Kind::event) {
            simulated::record("release");
            --simulated::world().liveEvents;
        }
    }
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean) {
    const std::string text = bytes == nullptr || numBytes < 0
                                 ? std::string()
                                 : std::string(reinterpret_cast<const char*>(bytes),
                                               static_cast<std::size_t>(numBytes));
    simulated::record("createServiceName", text);
    if (alloc != kCFAllocatorDefault) {
        violation("CFStringCreateWithBytes", "an allocator the fake does not know");
    }
    if (numBytes < 0 || (bytes == nullptr && numBytes > 0)) {
        violation("CFStringCreateWithBytes", "no bytes for a count of " + std::to_string(numBytes));
        return nullptr;
    }
    if (encoding != kCFStringEncodingUTF8) {
        violation("CFStringCreateWithBytes",
                  "encoding " + std::to_string(encoding) + " is not one the fake models");
        return nullptr;
    }
    // "NULL if there was a problem creating the object": bytes that are not
    // UTF-8 make no string.
    if (!validUtf8(bytes, numBytes)) return nullptr;
    auto string = std::make_unique<String>();
    string->text = text;
    return static_cast<CFStringRef>(static_cast<const void*>(keep(std::move(string))));
}
