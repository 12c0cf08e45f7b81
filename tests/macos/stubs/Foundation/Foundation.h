// GNUstep's Foundation, completed with the Mac's declarations that the
// backend uses and GNUstep lacks. A test fixture: the compile check finds
// this header first and GNUstep's through it.
#pragma once

#include_next <Foundation/Foundation.h>

// On a Mac, Foundation brings Core Foundation, and the Apple Event
// descriptor brings the Apple Event Manager's types.
#include <CoreFoundation/CoreFoundation.h>
#include <CoreServices/CoreServices.h>

@interface NSAppleEventDescriptor (MacDeclarations)
// https://developer.apple.com/documentation/foundation/nsappleeventdescriptor/init(bundleidentifier:)
+ (NSAppleEventDescriptor*)descriptorWithBundleIdentifier:(NSString*)bundleIdentifier;
// https://developer.apple.com/documentation/foundation/nsappleeventdescriptor/aedesc
@property(readonly) const AEDesc* aeDesc;
@end

// https://developer.apple.com/documentation/foundation/operatingsystemversion
typedef struct {
    NSInteger majorVersion;
    NSInteger minorVersion;
    NSInteger patchVersion;
} NSOperatingSystemVersion;

@interface NSProcessInfo (MacDeclarations)
// https://developer.apple.com/documentation/foundation/processinfo/isoperatingsystematleast(_:)
- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version;
@end
