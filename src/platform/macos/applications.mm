// Other applications, the run loop that every wait is made of, the clocks
// and the lock. Compiled without ARC: every object this file creates or
// retains it releases itself, and autoreleased ones drain with the pool that
// each operation opens.
#include "platform/macos/internal.h"
#include "platform/posix/posix.h"

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

namespace kestrum::macos {

using platform::Lock;

namespace {

NSLock* lockOf(Lock* lock) { return reinterpret_cast<NSLock*>(lock); }

} // namespace

bool isRunning(const std::string& bundleId) {
    @autoreleasepool {
        NSString* identifier = foundationString(bundleId);
        if (identifier == nil) return false;
        return [[NSRunningApplication runningApplicationsWithBundleIdentifier:identifier] count] >
               0;
    }
}

// The location travels as the URL's absolute string, which turns back into
// the same URL for the launch.
std::optional<std::string> locate(const std::string& bundleId) {
    @autoreleasepool {
        NSString* identifier = foundationString(bundleId);
        if (identifier == nil) return std::nullopt;
        NSURL* url = [[NSWorkspace sharedWorkspace] URLForApplicationWithBundleIdentifier:identifier];
        const char* text = url == nil ? nullptr : [[url absoluteString] UTF8String];
        if (text == nullptr) return std::nullopt;
        return std::string(text);
    }
}

void openApplication(const std::string& location, const platform::OpenConfiguration& configuration,
                     platform::LaunchHandler handler) {
    @autoreleasepool {
        NSString* text = foundationString(location);
        NSURL* url = text == nil ? nil : [NSURL URLWithString:text];
        if (url == nil) return;
        NSWorkspaceOpenConfiguration* options = [[NSWorkspaceOpenConfiguration alloc] init];
        [options setActivates:configuration.activates ? YES : NO];
        [options setHides:configuration.hides ? YES : NO];
        const platform::LaunchHandler kept = std::move(handler);
        [[NSWorkspace sharedWorkspace] openApplicationAtURL:url
                                              configuration:options
                                          completionHandler:^(NSRunningApplication*, NSError*) {
                                            if (kept) kept();
                                          }];
        [options release];
    }
}

// A run loop with no input source returns from runUntilDate: at once, which
// would turn every bounded wait into a busy loop; one port that never
// receives anything keeps each slice a real wait. Added once per thread and
// kept for the thread's life.
namespace {

void keepRunLoopWaiting(NSRunLoop* loop) {
    static thread_local bool added = false;
    if (added) return;
    NSPort* port = [[NSPort port] retain];
    [loop addPort:port forMode:NSDefaultRunLoopMode];
    added = true;
}

} // namespace

// Dates are seconds since the reference date, the same scale as the wall
// clock below.
void runLoopUntil(double wallDate) {
    @autoreleasepool {
        NSRunLoop* loop = [NSRunLoop currentRunLoop];
        keepRunLoopWaiting(loop);
        [loop runUntilDate:[NSDate dateWithTimeIntervalSinceReferenceDate:wallDate]];
    }
}

double wallClockNow() { return [NSDate timeIntervalSinceReferenceDate]; }

Lock* createLock() { return reinterpret_cast<Lock*>([[NSLock alloc] init]); }

void lock(Lock* lock) { [lockOf(lock) lock]; }

void unlock(Lock* lock) { [lockOf(lock) unlock]; }

void releaseLock(Lock* lock) { [lockOf(lock) release]; }

NSString* foundationString(const std::string& text) {
    return [[[NSString alloc] initWithBytes:text.data()
                                     length:text.size()
                                   encoding:NSUTF8StringEncoding] autorelease];
}


} // namespace kestrum::macos
