// The world's call log and clocks, for whatever answers from the simulated
// world: the simulated backend itself, and a fake of a real platform's
// libraries that runs a real backend on the same world, so that one set of
// tests reads both.
#pragma once

#include "platform/simulated/simulated.h"

#include <cstdint>
#include <sstream>
#include <string>

namespace kestrum::simulated {

// Records one call at the current virtual time.
void record(const std::string& op, const std::string& args = {});

// Moves the virtual clock forward, firing what falls due on the way.
void advance(std::int64_t micros);

// The wall clock in seconds: the virtual monotonic time, moved by the offset
// and by every jump that has happened so far.
double wallNow();

// Arguments as "a b c", doubles with every bit of their value.
template <typename... T>
std::string joinArgs(const T&... values) {
    std::ostringstream out;
    out.precision(17);
    const char* separator = "";
    ((out << separator << values, separator = " "), ...);
    return out.str();
}

} // namespace kestrum::simulated
