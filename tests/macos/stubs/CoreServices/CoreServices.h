// The Apple Event Manager, as far as the backend uses it. A test fixture:
// the compile check reads it in place of the SDK's header.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

// https://developer.apple.com/documentation/coreservices/desctype
typedef FourCharCode DescType;

// https://developer.apple.com/documentation/coreservices/aeeventclass
typedef FourCharCode AEEventClass;

// https://developer.apple.com/documentation/coreservices/aeeventid
typedef FourCharCode AEEventID;

// https://developer.apple.com/documentation/coreservices/aedatastorage
typedef struct OpaqueAEDataStorageType* AEDataStorageType;
typedef AEDataStorageType* AEDataStorage;

// https://developer.apple.com/documentation/coreservices/aedesc
struct AEDesc {
    DescType descriptorType;
    AEDataStorage dataHandle;
};
typedef struct AEDesc AEDesc;

// https://developer.apple.com/documentation/coreservices/aeaddressdesc
typedef AEDesc AEAddressDesc;

// https://developer.apple.com/documentation/coreservices/typewildcard
enum {
    typeWildCard = '****',
};

// https://developer.apple.com/documentation/coreservices/aedeterminepermissiontoautomatetarget(_:_:_:_:)
OSStatus AEDeterminePermissionToAutomateTarget(const AEAddressDesc* target,
                                               AEEventClass theAEEventClass,
                                               AEEventID theAEEventID, Boolean askUserIfNeeded);

#ifdef __cplusplus
}
#endif
