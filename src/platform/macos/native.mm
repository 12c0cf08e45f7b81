// On a Mac the executable drives the real desktop through the frameworks and
// talks to its parent through the POSIX standard streams.
#include "platform/macos/internal.h"
#include "platform/posix/posix.h"

namespace kestrum::platform {

const Platform& nativePlatform() {
    static const Platform table{macos::eventServices(), macos::permissionServices(),
                                macos::applicationServices(), posix::streamServices()};
    return table;
}

} // namespace kestrum::platform
