// Reading the parent's commands while a backend keeps something set up
// between them (keycodes bound to characters the layout lacks): the state is
// put back once the agent has been idle a while, at the end of input, and
// when a stop signal arrives while the agent waits.
#pragma once

#include <cstddef>

struct pollfd;

namespace kestrum::linuxdesk {

// How long the agent waits without a command before a backend puts back
// what it kept set up.
inline constexpr double idleSeconds = 1.0;

// How soon it asks again when the backend could not put it back yet (a
// client had not translated the last keys).
inline constexpr double retryAfter = 0.05;

// Reads what is there on the descriptor, as a plain read does (an
// interrupted read is retried). While posix's standing hold is held, the
// wait for input lasts at most `idle` seconds, after which `tidy` runs: it
// puts the backend's state back and releases the hold, or, when it cannot
// yet, keeps it and runs again `retryAfter` later. A stop noted before or
// during the wait runs `tidy` too, which then ends the process by the
// signal. The end of input and a read error run it before they are
// reported. `tidy` is told when the agent is ending (a stop, the end of
// input): it must then put everything back, waiting if it has to.
std::ptrdiff_t readTidyingWhenIdle(int fd, char* buffer, std::size_t capacity, double idle,
                                   void (*tidy)(bool ending));

// What else the wait for input serves: a backend whose connection delivers
// requests that must be answered while the agent waits (a clipboard it
// owns) lists its descriptors here and handles them once they are ready.
struct OtherInput {
    // Fills at most `capacity` descriptors to wait on, and the longest wait
    // in milliseconds it allows (negative: no limit); returns their count.
    std::size_t (*prepare)(struct pollfd* fds, std::size_t capacity, int* timeoutMs);
    // Handles whatever of them is ready.
    void (*handle)(const struct pollfd* fds, std::size_t count);
};

// As above, and serving `other` until the descriptor is readable, whether
// or not the standing hold is held.
std::ptrdiff_t readTidyingWhenIdle(int fd, char* buffer, std::size_t capacity, double idle,
                                   void (*tidy)(bool ending), const OtherInput& other);

} // namespace kestrum::linuxdesk
