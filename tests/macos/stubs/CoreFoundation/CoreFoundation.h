// Core Foundation, as far as the backend uses it. A test fixture: the
// compile check reads it in place of the SDK's header.
#pragma once

#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

// https://developer.apple.com/documentation/corefoundation/cfindex
typedef long CFIndex;

// https://developer.apple.com/documentation/corefoundation/cftyperef
typedef const void* CFTypeRef;

// https://developer.apple.com/documentation/corefoundation/cfstring
typedef const struct __CFString* CFStringRef;

// https://developer.apple.com/documentation/corefoundation/cfdictionary
typedef const struct __CFDictionary* CFDictionaryRef;

// https://developer.apple.com/documentation/corefoundation/cfallocator
typedef const struct __CFAllocator* CFAllocatorRef;

// https://developer.apple.com/documentation/corefoundation/kcfallocatordefault
extern const CFAllocatorRef kCFAllocatorDefault;

// https://developer.apple.com/documentation/corefoundation/cfstringencoding
typedef UInt32 CFStringEncoding;

// https://developer.apple.com/documentation/corefoundation/cfstringbuiltinencodings/utf8
enum CFStringBuiltInEncodings : CFStringEncoding {
    kCFStringEncodingUTF8 = 0x08000100,
};

// https://developer.apple.com/documentation/corefoundation/cfstringcreatewithbytes(_:_:_:_:_:)
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);

// https://developer.apple.com/documentation/corefoundation/cfrelease
void CFRelease(CFTypeRef cf);

#ifdef __cplusplus
}
#endif
