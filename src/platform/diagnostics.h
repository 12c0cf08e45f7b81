// Why the desktop cannot be driven, for whoever asks. Standard error belongs
// to the usage message alone; with KESTRUM_DEBUG=1 in the environment a
// backend may also say there, one short line per reason, what it found
// missing: no display, a refused connection, a compositor without the
// devices, a route that is unavailable.
#pragma once

#include <string_view>

namespace kestrum::platform {

// Writes "kestrum: <reason>" and a line feed to standard error when
// KESTRUM_DEBUG is 1, unless the last line written gave the same reason, so
// that a reason found again at every command is said once. Otherwise it does
// nothing at all.
void explain(std::string_view reason);

} // namespace kestrum::platform
