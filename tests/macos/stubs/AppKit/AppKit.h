// GNUstep's AppKit, completed with the Mac's declarations that the backend
// uses and GNUstep lacks. A test fixture: the compile check finds this
// header first and GNUstep's through it.
#pragma once

#include_next <AppKit/AppKit.h>

// On a Mac, AppKit brings the application services with it.
#include <ApplicationServices/ApplicationServices.h>

// https://developer.apple.com/documentation/appkit/nsworkspace/openconfiguration
@interface NSWorkspaceOpenConfiguration : NSObject <NSCopying>
// https://developer.apple.com/documentation/appkit/nsworkspace/openconfiguration/activates
@property BOOL activates;
// https://developer.apple.com/documentation/appkit/nsworkspace/openconfiguration/hides
@property BOOL hides;
@end

@interface NSWorkspace (MacDeclarations)
// https://developer.apple.com/documentation/appkit/nsworkspace/urlforapplication(withbundleidentifier:)
- (NSURL*)URLForApplicationWithBundleIdentifier:(NSString*)bundleIdentifier;
// https://developer.apple.com/documentation/appkit/nsworkspace/openapplication(at:configuration:completionhandler:)
- (void)openApplicationAtURL:(NSURL*)applicationURL
               configuration:(NSWorkspaceOpenConfiguration*)configuration
           completionHandler:(void (^)(NSRunningApplication* app,
                                       NSError* error))completionHandler;
@end
