// What the macOS backend's files share: the three tables they fill and the
// one conversion from the seam's UTF-8 text to Foundation's strings.
#pragma once

#include "platform/platform.h"

#include <string>

#ifdef __OBJC__
// Ownership here is written out by hand (retain, release, autorelease pools);
// under ARC the same code would not compile, or would release twice.
#if __has_feature(objc_arc)
#error "the macOS backend is built without ARC (-fno-objc-arc)"
#endif
@class NSString;
#endif

namespace kestrum::macos {

const platform::EventServices& eventServices();
const platform::PermissionServices& permissionServices();
const platform::ApplicationServices& applicationServices();

#ifdef __OBJC__
// An autoreleased string, or nil when the bytes are not valid UTF-8; the
// caller holds an autorelease pool.
NSString* foundationString(const std::string& text);
#endif

} // namespace kestrum::macos
