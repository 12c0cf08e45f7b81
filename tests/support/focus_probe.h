// When an application just started has the keyboard focus and reads: a probe
// is typed until one arrives (those typed before the focus are lost), then a
// mark behind the probes still on their way, since keys arrive in order once
// the application has the focus. What it receives after the mark is what is
// typed next, however late the last probes come on a busy machine.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace kestrum::testing {

// `type` types a text and says whether the agent answered "ok"; `contents`
// is all that the application has received so far. Returns the length of
// the contents up to and with the mark, or std::string::npos when no probe
// arrived after `probes` of them, a tenth of a second apart, or the mark not
// within 20 s.
inline std::size_t settleFocus(const std::function<bool(const std::string&)>& type,
                               const std::function<std::string()>& contents, int probes = 100) {
    using namespace std::chrono_literals;
    const auto arrived = [&](char c) { return contents().find(c) != std::string::npos; };
    for (int i = 0; i < probes && !arrived('+'); ++i) {
        if (!type("+")) return std::string::npos;
        std::this_thread::sleep_for(100ms);
    }
    if (!arrived('+') || !type("=")) return std::string::npos;
    for (int i = 0; i < 200; ++i) {
        const std::size_t mark = contents().find('=');
        if (mark != std::string::npos) return mark + 1;
        std::this_thread::sleep_for(100ms);
    }
    return std::string::npos;
}

} // namespace kestrum::testing
