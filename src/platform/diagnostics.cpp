#include "platform/diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace kestrum::platform {
namespace {

bool asked() {
    static const bool debug = [] {
        const char* value = std::getenv("KESTRUM_DEBUG");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return debug;
}

} // namespace

// A library may report from a thread of its own (GLib's bus worker does),
// so the last reason is kept under a lock.
void explain(std::string_view reason) {
    if (!asked()) return;
    static std::mutex guard;
    const std::lock_guard<std::mutex> held(guard);
    static std::string last;
    if (reason == last) return;
    last.assign(reason);
    const std::string line = "kestrum: " + last + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace kestrum::platform
