// Privacy permissions: the questions that never prompt, the requests that
// may, and the privacy-database framework, which has no public interface and
// is reached only by loading it and looking its functions up by name.
#include "platform/macos/internal.h"

#import <Foundation/Foundation.h>

#include <ApplicationServices/ApplicationServices.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <CoreServices/CoreServices.h>
#include <dlfcn.h>

namespace kestrum::macos {

using platform::AppleEventAddress;
using platform::Library;
using platform::ServiceName;

static_assert(platform::loadNow == RTLD_NOW);
static_assert(platform::typeWildCard == typeWildCard);

namespace {

// The privacy database's preflight answers with a small enumeration (0 held,
// 1 refused, anything else undecided). Only the low 32 bits of the result
// register are defined for it, so it is read as an int and widened here.
using PreflightEntry = int (*)(CFStringRef service, CFDictionaryRef options);
// The completion takes a Boolean (any byte, nonzero for yes), as the
// framework's own callers declare it. On arm64 BOOL is bool, and code
// compiled for a bool may assume it only ever holds 0 or 1.
using RequestEntry = void (*)(CFStringRef service, CFDictionaryRef options,
                              void (^completion)(Boolean granted));

NSAppleEventDescriptor* descriptorOf(AppleEventAddress* address) {
    return reinterpret_cast<NSAppleEventDescriptor*>(address);
}

CFStringRef serviceOf(ServiceName* service) { return reinterpret_cast<CFStringRef>(service); }

CFDictionaryRef optionsOf(const void* options) { return static_cast<CFDictionaryRef>(options); }

} // namespace

bool isProcessTrusted() { return AXIsProcessTrusted() != 0; }

bool preflightScreenCapture() { return CGPreflightScreenCaptureAccess(); }

bool requestScreenCapture() { return CGRequestScreenCaptureAccess(); }

// The address record belongs to its descriptor, so the handle is the retained
// descriptor itself; releasing the handle releases both.
AppleEventAddress* createAppleEventAddress(const std::string& bundleId) {
    @autoreleasepool {
        NSString* identifier = foundationString(bundleId);
        if (identifier == nil) return nullptr;
        NSAppleEventDescriptor* descriptor =
            [NSAppleEventDescriptor descriptorWithBundleIdentifier:identifier];
        if (descriptor == nil || [descriptor aeDesc] == nullptr) return nullptr;
        return reinterpret_cast<AppleEventAddress*>([descriptor retain]);
    }
}

void releaseAppleEventAddress(AppleEventAddress* address) { [descriptorOf(address) release]; }

// May block while the system shows its consent prompt, when asking is allowed.
std::int32_t determinePermissionToAutomate(AppleEventAddress* address, std::uint32_t eventClass,
                                           std::uint32_t eventId, bool askUserIfNeeded) {
    return AEDeterminePermissionToAutomateTarget([descriptorOf(address) aeDesc], eventClass,
                                                 eventId, askUserIfNeeded);
}

bool isOperatingSystemAtLeast(int major, int minor, int patch) {
    @autoreleasepool {
        const NSOperatingSystemVersion version{major, minor, patch};
        return [[NSProcessInfo processInfo] isOperatingSystemAtLeastVersion:version];
    }
}

// Opened once at start-up and never closed.
Library* openLibrary(const std::string& path, int mode) {
    return reinterpret_cast<Library*>(dlopen(path.c_str(), mode));
}

namespace {

void* lookup(Library* library, const std::string& name) {
    if (library == nullptr) return nullptr;
    return dlsym(reinterpret_cast<void*>(library), name.c_str());
}

} // namespace

platform::PreflightFunction lookupPreflight(Library* library, const std::string& name) {
    void* symbol = lookup(library, name);
    if (symbol == nullptr) return {};
    const auto entry = reinterpret_cast<PreflightEntry>(symbol);
    return [entry](ServiceName* service, const void* options) -> std::intptr_t {
        return entry(serviceOf(service), optionsOf(options));
    };
}

// The completion block holds its own copy of the handler (copied again when
// the framework copies the block to keep it), so whatever the handler shares
// lives as long as the framework may still call it.
platform::RequestFunction lookupRequest(Library* library, const std::string& name) {
    void* symbol = lookup(library, name);
    if (symbol == nullptr) return {};
    const auto entry = reinterpret_cast<RequestEntry>(symbol);
    return [entry](ServiceName* service, const void* options, platform::AnswerHandler handler) {
        const platform::AnswerHandler kept = std::move(handler);
        entry(serviceOf(service), optionsOf(options), ^(Boolean granted) {
          if (kept) kept(granted != 0);
        });
    };
}

// Made once at start-up and kept for the whole run.
ServiceName* createServiceName(const std::string& text) {
    const void* made = CFStringCreateWithBytes(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
        static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
    return static_cast<ServiceName*>(const_cast<void*>(made));
}

// Apple Events exist on every macOS this runs on.
bool automationSupported() { return true; }


} // namespace kestrum::macos
