// Finding, launching and looking for other applications: NSWorkspace, its
// open configuration and NSRunningApplication, answering from the world's
// applications. AppKit itself is not linked: these are the classes the
// program sees.
// https://developer.apple.com/documentation/appkit/nsworkspace
// https://developer.apple.com/documentation/appkit/nsworkspace/openconfiguration
// https://developer.apple.com/documentation/appkit/nsrunningapplication
#include "internal.h"

#import <AppKit/AppKit.h>

#include <Block.h>

#include <cmath>
#include <thread>

namespace kestrum::fake {
namespace {

using simulated::joinArgs;
using simulated::record;

// What a configuration holds: the class the declarations give has no
// instance variables, and the runtime cannot add any, so its state lives
// here, keyed by the object.
struct Configuration {
    BOOL activates = YES; // "The default value of this property is true"
    BOOL hides = NO;      // "The default value of this property is false"
    bool released = false;
};

// Never destroyed: the objects it lists stay reachable to the end.
std::map<const void*, Configuration>& configurations() {
    static auto* const all = new std::map<const void*, Configuration>;
    return *all;
}

Configuration* liveConfiguration(id object, const char* function) {
    const auto found = configurations().find(object);
    if (found == configurations().end()) {
        violation(function, "not an open configuration");
        return nullptr;
    }
    if (found->second.released) {
        violation(function, "an open configuration used after its last release");
        return nullptr;
    }
    return &found->second;
}

void freeObject(const void* object) {
    const IMP dealloc = class_getMethodImplementation([NSObject class], @selector(dealloc));
    asFunction<void(id, SEL)>(dealloc)(static_cast<id>(const_cast<void*>(object)),
                                                 @selector(dealloc));
}

void listUnreleased(std::vector<std::string>& lines) {
    for (const auto& [object, configuration] : configurations()) {
        if (!configuration.released) lines.push_back("an open configuration was never released");
    }
}

void forget() {
    for (const auto& [object, configuration] : configurations()) freeObject(object);
    configurations().clear();
}

[[maybe_unused]] const bool registered = (addKeeper({forget, listUnreleased}), true);

const simulated::Application* applicationAt(const std::string& location) {
    for (const auto& [bundleId, application] : simulated::world().applications) {
        if (application.location == location) return &application;
    }
    return nullptr;
}

// Running now, or launched long enough ago to run by now.
bool running(const simulated::Application& application) {
    if (application.running) return true;
    if (!application.launchedAt || !application.runsAfterLaunch) return false;
    return simulated::world().now >=
           *application.launchedAt + std::llround(*application.runsAfterLaunch * 1e6);
}

} // namespace
} // namespace kestrum::fake

using namespace kestrum;
using namespace kestrum::fake;

// Only what the backend uses of these classes is here; anything else it
// sent would fail loudly as an unknown selector.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wincomplete-implementation"
#pragma clang diagnostic ignored "-Wobjc-property-implementation"

@implementation NSRunningApplication

+ (NSArray*)runningApplicationsWithBundleIdentifier:(NSString*)bundleIdentifier {
    if (bundleIdentifier == nil) {
        violation("+[NSRunningApplication runningApplicationsWithBundleIdentifier:]",
                  "nil identifier");
        return [NSArray array];
    }
    const std::string bundleId = utf8Of(bundleIdentifier);
    record("isRunning", bundleId);
    const auto& applications = simulated::world().applications;
    const auto found = applications.find(bundleId);
    if (found == applications.end() || !running(found->second)) return [NSArray array];
    return [NSArray arrayWithObject:[[[NSRunningApplication alloc] init] autorelease]];
}

@end

@implementation NSWorkspace

+ (NSWorkspace*)sharedWorkspace {
    static NSWorkspace* const shared = [[NSWorkspace alloc] init];
    return shared;
}

@end

#pragma clang diagnostic pop

@implementation NSWorkspace (MacDeclarations)

// An application is a bundle, a folder: its URL ends in a slash.
- (NSURL*)URLForApplicationWithBundleIdentifier:(NSString*)bundleIdentifier {
    if (bundleIdentifier == nil) {
        violation("-[NSWorkspace URLForApplicationWithBundleIdentifier:]", "nil identifier");
        return nil;
    }
    const std::string bundleId = utf8Of(bundleIdentifier);
    record("locate", bundleId);
    const auto& applications = simulated::world().applications;
    const auto found = applications.find(bundleId);
    if (found == applications.end() || !found->second.location) return nil;
    NSString* path = [NSString stringWithUTF8String:found->second.location->c_str()];
    return [NSURL fileURLWithPath:path isDirectory:YES];
}

// "AppKit executes the completion handler on a concurrent queue": here on a
// thread of its own, done before the call returns.
- (void)openApplicationAtURL:(NSURL*)applicationURL
               configuration:(NSWorkspaceOpenConfiguration*)configuration
           completionHandler:(void (^)(NSRunningApplication* app, NSError* error))completionHandler {
    const char* function = "-[NSWorkspace openApplicationAtURL:configuration:completionHandler:]";
    if (applicationURL == nil || ![applicationURL isFileURL]) {
        violation(function, "the application's location must be a file URL");
        return;
    }
    const Configuration* options = liveConfiguration(configuration, function);
    if (options == nullptr) return;
    const std::string location = utf8Of([applicationURL path]);
    record("openApplication", joinArgs(location, options->activates ? "activates" : "background",
                                       options->hides ? "hidden" : "shown"));
    for (auto& [bundleId, application] : simulated::world().applications) {
        if (application.location == location) application.launchedAt = simulated::world().now;
    }
    if (completionHandler == nil) return;
    NSRunningApplication* app = nil;
    NSError* error = nil;
    if (applicationAt(location) != nullptr) {
        app = [[NSRunningApplication alloc] init];
    } else {
        error = [[NSError alloc] initWithDomain:NSCocoaErrorDomain code:4 userInfo:nil];
    }
    auto handler = Block_copy(completionHandler);
    std::thread([handler, app, error] {
        handler(app, error);
        Block_release(handler);
    }).join();
    [app release];
    [error release];
}

@end

@implementation NSWorkspaceOpenConfiguration

- (instancetype)init {
    self = [super init];
    if (self != nil) configurations()[self] = Configuration{};
    return self;
}

- (id)copyWithZone:(NSZone*)zone {
    const Configuration* options = liveConfiguration(self, "-[NSWorkspaceOpenConfiguration copy]");
    NSWorkspaceOpenConfiguration* copy = [[NSWorkspaceOpenConfiguration allocWithZone:zone] init];
    if (options != nullptr) configurations()[copy] = *options;
    return copy;
}

// The last release keeps the object, marked, so that a later use is caught.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wobjc-missing-super-calls"
- (void)dealloc {
    const auto found = configurations().find(self);
    if (found == configurations().end()) return;
    if (found->second.released) {
        violation("-[NSWorkspaceOpenConfiguration release]", "released after its last release");
        return;
    }
    found->second.released = true;
}
#pragma clang diagnostic pop

- (BOOL)activates {
    const Configuration* options = liveConfiguration(self, "-[NSWorkspaceOpenConfiguration activates]");
    return options == nullptr ? YES : options->activates;
}

- (void)setActivates:(BOOL)activates {
    if (Configuration* options =
            liveConfiguration(self, "-[NSWorkspaceOpenConfiguration setActivates:]")) {
        options->activates = activates;
    }
}

- (BOOL)hides {
    const Configuration* options = liveConfiguration(self, "-[NSWorkspaceOpenConfiguration hides]");
    return options == nullptr ? NO : options->hides;
}

- (void)setHides:(BOOL)hides {
    if (Configuration* options = liveConfiguration(self, "-[NSWorkspaceOpenConfiguration setHides:]")) {
        options->hides = hides;
    }
}

@end
