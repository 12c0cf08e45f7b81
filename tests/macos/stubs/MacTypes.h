// The Mac's basic types, as far as the backend and the declarations below
// use them. A test fixture: the compile check reads these in place of the
// SDK, which is not on this machine.
//
// https://developer.apple.com/documentation/kernel/mactypes_h
// (LP64 sizes: UInt32 is unsigned int, UniCharCount is unsigned long)
#pragma once

typedef unsigned char UInt8;
typedef unsigned short UInt16;
typedef unsigned int UInt32;
typedef signed int SInt32;

// https://developer.apple.com/documentation/kernel/boolean
typedef unsigned char Boolean;

// https://developer.apple.com/documentation/kernel/osstatus
typedef SInt32 OSStatus;

// https://developer.apple.com/documentation/kernel/fourcharcode
typedef UInt32 FourCharCode;

// https://developer.apple.com/documentation/kernel/unichar
typedef UInt16 UniChar;

// https://developer.apple.com/documentation/kernel/unicharcount
typedef unsigned long UniCharCount;
