// Why the desktop cannot be driven, on Linux: with KESTRUM_DEBUG=1 the
// built executable says so on standard error, one line per reason and each
// reason once however many commands meet it; without it, standard error
// stays silent. A server that takes connections but never answers (stopped,
// or hung) counts as unusable within the time allowed, so that status
// answers and serve says "ready". The servers here are sockets of the
// test's own: a name nothing is bound to, a socket file left behind by a
// server that is gone, and one that listens but never accepts (an X server,
// a compositor, a session bus).
#include "support/cases.h"
#include "support/child.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kestrum::testing {
namespace {

using namespace std::chrono_literals;

const std::string binary = KESTRUM_BINARY;
const std::string answerSeconds = "2";

// A listening Unix socket that never accepts: a server that is stopped. The
// kernel takes connections into its backlog; nothing ever answers them.
// A socket bound to the name; one that listens unless `listening` is false,
// which a client finds as closed as no socket at all.
int listenAt(const std::string& name, bool listening = true) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                               (name[0] == '\0' ? 0 : 1));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (listening && listen(fd, 16) != 0)) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// The servers of a case, made in a folder of the test's own and gone with it.
struct Servers {
    std::string folder;
    int hungX = -1;        // the display number of an X server that never answers
    int freeX = -1;        // a display number no X server has
    std::string hungWayland;  // the path of a compositor's socket that never answers
    std::string staleWayland; // the path of a socket whose compositor is gone
    std::string hungBus;      // the path of a session bus that never answers
    std::vector<int> sockets;

    Servers() {
        char name[] = "/tmp/kestrum-diagnostics-XXXXXX";
        folder = mkdtemp(name) != nullptr ? name : "/tmp";
        // Local X servers listen in the abstract namespace first.
        for (int number = 4000 + getpid() % 1000; hungX < 0 || freeX < 0; ++number) {
            std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            if (access(path.c_str(), F_OK) == 0) continue;
            // The free number stays bound, without listening, for the case's
            // life: the cases run side by side and would take each other's.
            const int fd = listenAt(std::string(1, '\0') + path, hungX < 0);
            if (fd < 0) continue;
            (hungX < 0 ? hungX : freeX) = number;
            sockets.push_back(fd);
        }
        hungWayland = folder + "/wayland-hung";
        sockets.push_back(listenAt(hungWayland));
        staleWayland = folder + "/wayland-stale";
        close(listenAt(staleWayland));
        hungBus = folder + "/bus";
        sockets.push_back(listenAt(hungBus));
    }
    ~Servers() {
        for (const int fd : sockets) close(fd);
        std::remove(hungWayland.c_str());
        std::remove(staleWayland.c_str());
        std::remove(hungBus.c_str());
        rmdir(folder.c_str());
    }
};

struct ReasonCase {
    const char* name;
    // The environment of the agent and the lines it must write, given the
    // servers.
    std::function<std::vector<std::string>(const Servers&)> environment;
    std::function<std::vector<std::string>(const Servers&)> reasons;
};

std::vector<ReasonCase> reasonCases() {
    const auto lines = [](std::vector<std::string> reasons) {
        return [reasons](const Servers&) { return reasons; };
    };
    return {
        {"DisplayUnset", lines({"KESTRUM_BACKEND=x11", "DISPLAY="}),
         lines({"DISPLAY is not set: there is no X display to drive"})},
        {"NoXServer",
         [](const Servers& s) {
             return std::vector<std::string>{"KESTRUM_BACKEND=x11",
                                             "DISPLAY=:" + std::to_string(s.freeX)};
         },
         [](const Servers& s) {
             return std::vector<std::string>{"no X server at DISPLAY=:" + std::to_string(s.freeX)};
         }},
        {"StoppedXServer",
         [](const Servers& s) {
             return std::vector<std::string>{"KESTRUM_BACKEND=x11",
                                             "DISPLAY=:" + std::to_string(s.hungX) + ".0"};
         },
         [](const Servers& s) {
             return std::vector<std::string>{"the X server at DISPLAY=:" + std::to_string(s.hungX) +
                                             ".0 has not answered in " + answerSeconds +
                                             " s (stopped or hung?)"};
         }},
        {"NoWaylandSocket",
         lines({"KESTRUM_BACKEND=wayland", "WAYLAND_DISPLAY=/nonexistent/wayland-0"}),
         lines({"no Wayland socket at /nonexistent/wayland-0"})},
        {"NoRuntimeFolder",
         lines({"KESTRUM_BACKEND=wayland", "WAYLAND_DISPLAY=wayland-7", "XDG_RUNTIME_DIR="}),
         lines({"WAYLAND_DISPLAY=wayland-7 names a socket in XDG_RUNTIME_DIR, which is not set"})},
        {"StaleWaylandSocket",
         [](const Servers& s) {
             return std::vector<std::string>{"KESTRUM_BACKEND=wayland",
                                             "WAYLAND_DISPLAY=" + s.staleWayland};
         },
         [](const Servers& s) {
             return std::vector<std::string>{"no compositor listens at " + s.staleWayland +
                                             " (a stale socket)"};
         }},
        {"StoppedCompositor",
         [](const Servers& s) {
             return std::vector<std::string>{"KESTRUM_BACKEND=wayland",
                                             "WAYLAND_DISPLAY=" + s.hungWayland};
         },
         [](const Servers& s) {
             return std::vector<std::string>{"the compositor at " + s.hungWayland +
                                             " has not answered in " + answerSeconds +
                                             " s (stopped or hung?)"};
         }},
        {"StoppedSessionBus",
         [](const Servers& s) {
             return std::vector<std::string>{"KESTRUM_BACKEND=gnome",
                                             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + s.hungBus};
         },
         [](const Servers& s) {
             return std::vector<std::string>{"the session bus at unix:path=" + s.hungBus +
                                             " has not answered in " + answerSeconds +
                                             " s (stopped or hung?)"};
         }},
        // GLib's own place for the bus when no address is set.
        {"StoppedSessionBusInTheRuntimeFolder",
         [](const Servers& s) {
             return std::vector<std::string>{"KESTRUM_BACKEND=gnome", "DBUS_SESSION_BUS_ADDRESS=",
                                             "XDG_RUNTIME_DIR=" + s.folder};
         },
         [](const Servers& s) {
             return std::vector<std::string>{"the session bus at unix:path=" + s.hungBus +
                                             " has not answered in " + answerSeconds +
                                             " s (stopped or hung?)"};
         }},
        // Left to choose, the agent finds no compositor behind a stale
        // WAYLAND_DISPLAY and turns to X11, which has no display either.
        {"StaleSessionWithoutDisplay",
         [](const Servers& s) {
             return std::vector<std::string>{"KESTRUM_BACKEND=",
                                             "WAYLAND_DISPLAY=" + s.staleWayland, "DISPLAY="};
         },
         [](const Servers& s) {
             return std::vector<std::string>{
                 "no compositor listens at " + s.staleWayland + " (a stale socket)",
                 "DISPLAY is not set: there is no X display to drive"};
         }},
        // Left to choose, the agent gives a stopped compositor its 2 s and
        // turns to X11, so that it still answers.
        {"StoppedSessionWithoutDisplay",
         [](const Servers& s) {
             return std::vector<std::string>{"KESTRUM_BACKEND=",
                                             "WAYLAND_DISPLAY=" + s.hungWayland, "DISPLAY="};
         },
         [](const Servers& s) {
             return std::vector<std::string>{
                 "the compositor at " + s.hungWayland + " has not answered in " + answerSeconds +
                     " s (stopped or hung?)",
                 "DISPLAY is not set: there is no X display to drive"};
         }},
    };
}

void PrintTo(const ReasonCase& c, std::ostream* out) { *out << c.name; }

std::string said(const std::vector<std::string>& reasons) {
    std::string text;
    for (const std::string& reason : reasons) text += "kestrum: " + reason + "\n";
    return text;
}

// The agent's standard output and error, each line of output awaited for
// long enough that only a hang misses it.
struct Outcome {
    std::vector<std::string> lines;
    Finished finished;
};

Outcome run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
        const std::string& input, std::size_t expectedLines) {
    Child child = startChild(binary, arguments, environment);
    writeAll(child, input);
    closeInput(child);
    Outcome result;
    for (std::size_t i = 0; i < expectedLines; ++i) result.lines.push_back(readLine(child, 10s));
    result.finished = finish(child);
    return result;
}

class Reasons : public ::testing::TestWithParam<ReasonCase> {
protected:
    Servers servers;
};

const std::string report = R"({"accessibility":false,"audio":"unsupported",)"
                           R"("automation":{"com.apple.finder":"unsupported",)"
                           R"("com.apple.systemevents":"unsupported"},"screen":false})";

TEST_P(Reasons, StatusSaysWhyWhenAskedAndNothingOtherwise) {
    const std::vector<std::string> environment = GetParam().environment(servers);
    std::vector<std::string> debugging = environment;
    debugging.push_back("KESTRUM_DEBUG=1");
    const Outcome asked = run({"status"}, debugging, "", 1);
    EXPECT_EQ(asked.lines, std::vector<std::string>{report});
    EXPECT_EQ(asked.finished.err, said(GetParam().reasons(servers)));
    EXPECT_EQ(asked.finished.exitCode, 0);

    std::vector<std::string> quiet = environment;
    quiet.push_back("KESTRUM_DEBUG=");
    const Outcome silent = run({"status"}, quiet, "", 1);
    EXPECT_EQ(silent.lines, std::vector<std::string>{report});
    EXPECT_EQ(silent.finished.err, "");
    EXPECT_EQ(silent.finished.exitCode, 0);
}

TEST_P(Reasons, ServeSaysEachReasonOnceAndAnswersEveryLine) {
    std::vector<std::string> environment = GetParam().environment(servers);
    environment.push_back("KESTRUM_DEBUG=1");
    const std::string input = R"({"op":"move","x":1,"y":2})" "\n" R"({"op":"ping"})" "\n"
                              R"({"op":"text","s":"a"})" "\n";
    const Outcome served = run({"serve"}, environment, input, 4);
    EXPECT_EQ(served.lines, (std::vector<std::string>{"ready", "err accessibility", "ok",
                                                      "err accessibility"}));
    EXPECT_EQ(served.finished.err, said(GetParam().reasons(servers)));
    EXPECT_EQ(served.finished.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Unusable, Reasons, ::testing::ValuesIn(reasonCases()), caseName);

} // namespace
} // namespace kestrum::testing
