#include "e2e/reaper.h"

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kestrum::e2e {
namespace {

// The parent of a process, from the fourth field of /proc/<pid>/stat (the
// second, the command, is in parentheses and may hold anything).
pid_t parentOf(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) return -1;
    return static_cast<pid_t>(std::atoi(line.c_str() + close + 4));
}

std::vector<pid_t> children() {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (parentOf(name) == getpid()) found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    closedir(proc);
    return found;
}

// Reaps children until none is left, or the deadline passes; true when none
// is left.
bool reapUntil(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid < 0 && errno == ECHILD) return true;
        if (pid > 0) continue;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

void adoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

void endDescendants() {
    for (const int signal : {SIGTERM, SIGKILL}) {
        for (const pid_t pid : children()) kill(pid, signal);
        if (reapUntil(std::chrono::steady_clock::now() + std::chrono::seconds(5))) return;
    }
}

} // namespace kestrum::e2e
