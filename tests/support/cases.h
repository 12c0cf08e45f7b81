// Rows of a parameterised suite are named by their case, so that a failing
// row says which case it is, the same way in every build.
#pragma once

#include <string>

namespace kestrum::testing {

// The name generator of INSTANTIATE_TEST_SUITE_P for a case with a `name`.
inline constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

} // namespace kestrum::testing
