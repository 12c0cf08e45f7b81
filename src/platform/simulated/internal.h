// Shared by the simulated backend's files; not for tests or the core.
#pragma once

#include "platform/simulated/simulated.h"

#include <sstream>
#include <string>

namespace kestrum::simulated::detail {

// Records one call at the current virtual time.
void record(const std::string& op, const std::string& args = {});

// Moves the virtual clock forward, firing what falls due on the way.
void advance(std::int64_t micros);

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

const platform::EventServices& eventServices();
const platform::PermissionServices& permissionServices();
const platform::ApplicationServices& applicationServices();
const platform::StreamServices& streamServices();
const platform::ProcessServices& processServices();

// A stop signal arrives now (process.cpp).
void stopArrives();

} // namespace kestrum::simulated::detail
