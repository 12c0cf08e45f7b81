// The Accessibility trust test, with the frameworks that Apple's umbrella
// header brings along. A test fixture: the compile check reads it in place
// of the SDK's header.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <CoreServices/CoreServices.h>

#ifdef __cplusplus
extern "C" {
#endif

// https://developer.apple.com/documentation/applicationservices/axisprocesstrusted()
Boolean AXIsProcessTrusted(void);

#ifdef __cplusplus
}
#endif
