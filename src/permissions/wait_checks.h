// Checks shared by the tests of the waits: reading slices and their virtual
// times back from the simulated platform's call log.
#pragma once

#include "platform/simulated/simulated.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrum::testing {

// The length, in seconds, that every run-loop slice was asked to run for.
inline std::vector<double> sliceLengths() {
    std::vector<double> lengths;
    for (const std::string& args : simulated::callsNamed("runLoopUntil")) {
        lengths.push_back(std::stod(args));
    }
    return lengths;
}

// Every slice was asked for exactly `seconds` of wall-clock time.
inline void expectSlicesOf(double seconds) {
    for (double length : sliceLengths()) EXPECT_NEAR(length, seconds, 1e-6);
}

// Virtual seconds since the test started.
inline double virtualSeconds() { return static_cast<double>(simulated::world().now) / 1e6; }

// The ops repeated `times` times.
inline std::vector<std::string> repeated(const std::vector<std::string>& ops, int times) {
    std::vector<std::string> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), ops.begin(), ops.end());
    return all;
}

inline std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace kestrum::testing
