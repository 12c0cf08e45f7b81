// Whether the X server answers, told before Xlib is let near it: Xlib waits
// for ever for the reply to its connection set-up, so a stopped server
// (SIGSTOP, a debugger) would hang the agent before "ready". A first word
// of our own tells: a set-up asking for a protocol version no server speaks,
// which every server refuses at once, without authorization and without
// counting us as a client. The server's socket is found as Xlib finds it.
#include "platform/linux/sockets.h"
#include "platform/x11/x11.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>

namespace kestrum::x11 {
namespace {

bool isLocal(const DisplayPlace& place) {
    return place.protocol == "unix" || place.protocol == "local" ||
           (place.protocol.empty() && (place.host.empty() || place.host == "unix"));
}

// Connects as Xlib does: to a local server through its socket in the
// abstract namespace, then through the one in /tmp/.X11-unix; to any other
// host by TCP on port 6000 plus the display number.
int connectTo(const DisplayPlace& place, double deadline) {
    if (isLocal(place)) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(place.number);
        const int fd = linuxdesk::connectUnixBy(std::string(1, '\0') + path, deadline);
        if (fd >= 0 || (errno != ENOENT && errno != ECONNREFUSED)) return fd;
        return linuxdesk::connectUnixBy(path, deadline);
    }
    addrinfo hints{};
    hints.ai_family = place.protocol == "inet" ? AF_INET
                      : place.protocol == "inet6" ? AF_INET6
                                                  : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(6000 + place.number);
    if (getaddrinfo(place.host.c_str(), port.c_str(), &hints, &found) != 0) {
        errno = ENOENT;
        return -1;
    }
    int fd = -1;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = linuxdesk::connectBy(a->ai_addr, a->ai_addrlen, deadline);
        if (fd < 0 && errno == ETIMEDOUT) break;
    }
    const int failure = errno;
    freeaddrinfo(found);
    errno = failure;
    return fd;
}

} // namespace

std::optional<DisplayPlace> parseDisplay(std::string_view name) {
    DisplayPlace place;
    const std::size_t slash = name.find('/');
    const std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (slash != std::string_view::npos && slash < colon) {
        place.protocol = std::string(name.substr(0, slash));
        name.remove_prefix(slash + 1);
    }
    const std::size_t last = name.rfind(':');
    std::string_view host = name.substr(0, last);
    // Two colons name a DECnet node, which only Xlib speaks of.
    if (!host.empty() && host.back() == ':' && host.find(':') == host.size() - 1) {
        return std::nullopt;
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    place.host = std::string(host);
    const std::string_view rest = name.substr(last + 1);
    const std::string_view number = rest.substr(0, rest.find('.'));
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(),
                                              place.number);
    if (number.empty() || error != std::errc() || end != number.data() + number.size() ||
        place.number < 0 || place.number > 59535) {
        return std::nullopt;
    }
    return place;
}

Knock knock(std::string_view name, double deadline) {
    const std::optional<DisplayPlace> place = parseDisplay(name);
    if (!place) return {Heard::unknown, -1};
    const int fd = connectTo(*place, deadline);
    if (fd < 0) return {errno == ETIMEDOUT ? Heard::silent : Heard::absent, -1};
    // The set-up request: byte order, then protocol version 0.0 and no
    // authorization, each length and version 16 bits in that byte order.
    constexpr unsigned char setUp[12] = {'l', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (send(fd, setUp, sizeof setUp, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof setUp)) {
        // Whoever closed it at once has answered in its way.
        close(fd);
        return {Heard::answered, -1};
    }
    return {Heard::asked, fd};
}

} // namespace kestrum::x11
