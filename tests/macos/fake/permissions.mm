// The privacy questions: Accessibility trust, screen capture, and Apple
// Events automation with the address records it is asked about.
// https://developer.apple.com/documentation/applicationservices/axisprocesstrusted()
// https://developer.apple.com/documentation/coregraphics/cgpreflightscreencaptureaccess()
// https://developer.apple.com/documentation/coregraphics/cgrequestscreencaptureaccess()
// https://developer.apple.com/documentation/foundation/nsappleeventdescriptor
// https://developer.apple.com/documentation/coreservices/aedeterminepermissiontoautomatetarget(_:_:_:_:)
// https://developer.apple.com/documentation/foundation/processinfo/isoperatingsystematleast(_:)
#include "internal.h"

#import <Foundation/Foundation.h>

#include <ApplicationServices/ApplicationServices.h>

#include <algorithm>
#include <tuple>

namespace kestrum::fake {
namespace {

using simulated::joinArgs;
using simulated::record;

// What a descriptor made by bundle identifier holds. Its address record
// belongs to it: valid while the descriptor lives, and no longer.
struct Descriptor {
    std::string bundleId;
    AEDesc address{};
    bool released = false;
};

constexpr DescType typeApplicationBundleID = 'bund';

// Keyed by the descriptor object: the class has no room of its own for
// what the fake must remember.
// Never destroyed: the objects it lists stay reachable to the end.
std::map<const void*, Descriptor>& descriptors() {
    static auto* const all = new std::map<const void*, Descriptor>;
    return *all;
}

IMP originalDealloc = nullptr;
IMP originalRetain = nullptr;

Descriptor* descriptorOf(id object) {
    const auto found = descriptors().find(object);
    return found == descriptors().end() ? nullptr : &found->second;
}

// The last release keeps the object as it is, marked, so that a later use
// is caught here rather than in freed memory.
void deallocDescriptor(id self, SEL selector) {
    Descriptor* descriptor = descriptorOf(self);
    if (descriptor == nullptr) {
        asFunction<void(id, SEL)>(originalDealloc)(self, selector);
        return;
    }
    if (descriptor->released) {
        violation("-[NSAppleEventDescriptor release]", "released after its last release");
        return;
    }
    descriptor->released = true;
    --simulated::world().liveAddresses;
    record("releaseAppleEventAddress");
}

id retainDescriptor(id self, SEL selector) {
    Descriptor* descriptor = descriptorOf(self);
    if (descriptor != nullptr && descriptor->released) {
        violation("-[NSAppleEventDescriptor retain]", "retained after its last release");
        return self;
    }
    return asFunction<id(id, SEL)>(originalRetain)(self, selector);
}

void listUnreleased(std::vector<std::string>& lines) {
    for (const auto& [object, descriptor] : descriptors()) {
        if (!descriptor.released) {
            lines.push_back("the Apple Event descriptor for " + descriptor.bundleId +
                            " was never released");
        }
    }
}

void forget() {
    for (const auto& [object, descriptor] : descriptors()) {
        asFunction<void(id, SEL)>(originalDealloc)(
            static_cast<id>(const_cast<void*>(object)), @selector(dealloc));
    }
    descriptors().clear();
}

[[maybe_unused]] const bool registered = (addKeeper({forget, listUnreleased}), true);

} // namespace
} // namespace kestrum::fake

using namespace kestrum;
using namespace kestrum::fake;

Boolean AXIsProcessTrusted(void) {
    record("isProcessTrusted");
    return simulated::world().trusted ? 1 : 0;
}

bool CGPreflightScreenCaptureAccess(void) {
    record("preflightScreenCapture");
    return simulated::world().screenPreflight;
}

bool CGRequestScreenCaptureAccess(void) {
    record("requestScreenCapture");
    return simulated::world().screenRequest;
}

@implementation NSAppleEventDescriptor (MacDeclarations)

+ (void)load {
    originalDealloc = replaceMethod(self, @selector(dealloc), asMethod(deallocDescriptor));
    originalRetain = replaceMethod(self, @selector(retain), asMethod(retainDescriptor));
}

// An address for the application with the identifier, whether or not it is
// installed; the world may hold identifiers for which none can be made.
+ (NSAppleEventDescriptor*)descriptorWithBundleIdentifier:(NSString*)bundleIdentifier {
    if (bundleIdentifier == nil) {
        violation("+[NSAppleEventDescriptor descriptorWithBundleIdentifier:]", "nil identifier");
        return nil;
    }
    const std::string bundleId = utf8Of(bundleIdentifier);
    record("createAppleEventAddress", bundleId);
    if (simulated::world().withoutAddress.count(bundleId) > 0) return nil;
    NSAppleEventDescriptor* made = [[self alloc] init];
    Descriptor& descriptor = descriptors()[made];
    descriptor.bundleId = bundleId;
    descriptor.address.descriptorType = typeApplicationBundleID;
    descriptor.address.dataHandle = reinterpret_cast<AEDataStorage>(&descriptor);
    ++simulated::world().liveAddresses;
    return [made autorelease];
}

- (const AEDesc*)aeDesc {
    Descriptor* descriptor = descriptorOf(self);
    if (descriptor == nullptr) return nullptr;
    if (descriptor->released) {
        violation("-[NSAppleEventDescriptor aeDesc]", "a descriptor used after its last release");
    }
    return &descriptor->address;
}

@end

// Synchronous; with askUserIfNeeded it may show the consent prompt, which
// the world answers at once.
OSStatus AEDeterminePermissionToAutomateTarget(const AEAddressDesc* target,
                                               AEEventClass theAEEventClass, AEEventID theAEEventID,
                                               Boolean askUserIfNeeded) {
    const char* function = "AEDeterminePermissionToAutomateTarget";
    constexpr OSStatus paramErr = -50;
    const auto found = std::find_if(descriptors().begin(), descriptors().end(), [&](const auto& entry) {
        return &entry.second.address == target;
    });
    if (found == descriptors().end()) {
        violation(function, "not the address record of a descriptor");
        return paramErr;
    }
    if (found->second.released) {
        violation(function, "the address record of a released descriptor");
        return paramErr;
    }
    const std::string& bundleId = found->second.bundleId;
    record("determinePermissionToAutomate",
           joinArgs(bundleId, theAEEventClass, theAEEventID, askUserIfNeeded ? "ask" : "noask"));
    simulated::World& world = simulated::world();
    const auto answers = world.automationAnswers.find(bundleId);
    // procNotFound: nothing is known of an application that is not running.
    if (answers == world.automationAnswers.end() || answers->second.empty()) return -600;
    const std::size_t index = world.asksMade[bundleId]++;
    return answers->second[std::min(index, answers->second.size() - 1)];
}

@implementation NSProcessInfo (MacDeclarations)

- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version {
    record("isOperatingSystemAtLeast",
           joinArgs(version.majorVersion, version.minorVersion, version.patchVersion));
    const simulated::World& world = simulated::world();
    const auto running = std::tuple<NSInteger, NSInteger, NSInteger>(world.osMajor, world.osMinor,
                                                                     world.osPatch);
    return running >= std::tuple(version.majorVersion, version.minorVersion, version.patchVersion)
               ? YES
               : NO;
}

@end
