// Runs the built executable as a child process through pipes, the way a
// parent process does.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kestrum::testing {

struct Finished {
    std::string out;
    std::string err;
    int exitCode = -1;   // when it exited
    int signal = 0;      // when a signal ended it
};

// Runs the binary with the arguments, writes the input to its standard input
// and closes it, and collects everything until it exits. `environment`
// entries ("NAME=value") are added to or replace the parent's.
Finished runChild(const std::string& binary, const std::vector<std::string>& arguments,
                  const std::string& input = {}, const std::vector<std::string>& environment = {});

// A child kept running, for lockstep conversations.
#ifdef _WIN32
struct ChildOutput; // what the readers of its output have collected so far
#endif

struct Child {
#ifdef _WIN32
    void* process = nullptr; // its process handle
    void* in = nullptr;      // write end of its standard input
    std::shared_ptr<ChildOutput> output;
#else
    int pid = -1;
    int in = -1;   // write end of its standard input
    int out = -1;  // read end of its standard output
    int err = -1;  // read end of its standard error
#endif
    std::string pending; // bytes read from out past the last line returned
};

Child startChild(const std::string& binary, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {});
void writeAll(Child& child, const std::string& bytes);
// The next line of standard output without its line feed; empty optional
// text "<timeout>" or "<eof>" when none comes in time.
std::string readLine(Child& child, std::chrono::milliseconds timeout = std::chrono::seconds(20));
void closeInput(Child& child);
// Waits for the child to end and returns how it ended (out/err hold what was
// still unread).
Finished finish(Child& child);

} // namespace kestrum::testing
