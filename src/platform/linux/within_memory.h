// A backend's operation that may run out of memory, as the core is handed
// it: an allocation that fails inside answers what a failure of the
// operation answers (an event not posted, a source not made, a text not
// prepared) instead of letting the exception out, so that no action is cut
// short between a press and its release.
#pragma once

#include <new>

namespace kestrum::linuxdesk {

template <auto operation>
struct WithinMemory;

template <typename Result, typename... Args, Result (*operation)(Args...)>
struct WithinMemory<operation> {
    static Result call(Args... args) noexcept {
        try {
            return operation(args...);
        } catch (const std::bad_alloc&) {
            return Result(); // false, null or nothing
        }
    }
};

// The operation for a backend's table: `.post = withinMemory<post>`.
template <auto operation>
inline constexpr auto withinMemory = &WithinMemory<operation>::call;

} // namespace kestrum::linuxdesk
