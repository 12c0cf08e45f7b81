// A recording fake of the Apple frameworks that the macOS backend calls,
// written from Apple's documentation and compiled against the declarations
// the backend is checked against. It answers from the simulated world and
// writes every call into the world's log under the name of the platform
// operation it serves, so that the tests of the simulated backend read the
// macOS backend the same way. This header is what the tests' glue sees.
#pragma once

#include <string>
#include <vector>

namespace kestrum::fake {

// Called, on the thread that broke it, for every documented rule that a call
// breaks (an event used after its release, a string past the known limit, an
// unknown constant, a null where none is allowed). Until one is set, a
// breach is written to standard error and ends the process. Returns the
// handler it replaces.
using ViolationHandler = void (*)(const std::string& what);
ViolationHandler setViolationHandler(ViolationHandler handler);

// What the program made under the Create rule, or allocated, and has not
// released: one line each. Empty when everything was given back.
std::vector<std::string> unreleased();

// Frees what the fake kept of released objects (to tell a use after release
// from a use) and forgets every object, for the next test.
void reset();

} // namespace kestrum::fake
