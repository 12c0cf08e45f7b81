// Fuzzes the whole road from standard input to the replies: line splitting,
// UTF-8 repair, JSON parsing, field coercion and the actions themselves, on a
// simulated desktop that trusts the agent, so every op really runs (its
// pauses cost only virtual time). Whatever the bytes, the agent says "ready"
// and then writes exactly one reply line, "ok" or "err …", for every input
// line, all of it UTF-8, gives back every event it made and leaves no stop
// section open. And the record that the serve loop's reader makes of each
// line is the one that a full JSON reader makes of it.
#include "serve/serve.h"

#include "platform/simulated/simulated.h"
#include "support/reference_command.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kestrum::simulated::world;

// Lines as the agent must see them: each line feed ends one, and bytes after
// the last one form one more.
std::size_t lineCount(std::string_view input) {
    std::size_t count = 0;
    for (const char c : input) count += c == '\n';
    if (!input.empty() && input.back() != '\n') ++count;
    return count;
}

// Odd sizes come in one read; even ones in reads of 1 to 61 bytes, so that
// lines split across reads are fuzzed as well.
std::vector<std::string> chunksOf(std::string_view input) {
    const std::size_t piece = input.size() % 2 == 1 ? input.size() : 1 + input.size() % 61;
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        chunks.emplace_back(input.substr(at, piece));
    }
    return chunks;
}

// Each line as the agent reads it, its terminator removed.
std::vector<std::string_view> linesOf(std::string_view input) {
    std::vector<std::string_view> lines;
    while (!input.empty()) {
        const std::size_t feed = input.find('\n');
        std::string_view line = input.substr(0, feed);
        if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        input.remove_prefix(feed == std::string_view::npos ? input.size() : feed + 1);
    }
    return lines;
}

[[noreturn]] void fail(const char* what, const std::string& output) {
    std::fprintf(stderr, "serve fuzzer: %s\noutput:\n%s\n", what, output.c_str());
    std::abort();
}

void checkRecords(std::string_view input) {
    for (const std::string_view line : linesOf(input)) {
        const auto served = kestrum::testing::servedRecord(line);
        const auto reference = kestrum::testing::referenceRecord(line);
        if (served != reference) {
            fail("the reader and a full reader disagree",
                 std::string(line) + "\nserved:    " + served.value_or("(no command)") +
                     "\nreference: " + reference.value_or("(no command)"));
        }
    }
}

void check(std::string_view input) {
    const std::string& output = world().output;
    if (output.rfind("ready\n", 0) != 0) fail("no \"ready\" first", output);
    std::size_t replies = 0;
    std::size_t begin = 6;
    while (begin < output.size()) {
        const std::size_t end = output.find('\n', begin);
        if (end == std::string::npos) fail("a reply without its line feed", output);
        const std::string_view reply(output.data() + begin, end - begin);
        if (reply != "ok" && reply.rfind("err ", 0) != 0) fail("a reply neither ok nor err", output);
        ++replies;
        begin = end + 1;
    }
    if (replies != lineCount(input)) fail("not one reply per line", output);
    if (!kestrum::isValidUtf8(output)) fail("a reply that is not UTF-8", output);
    if (world().flushedOutput != output) fail("a reply left unflushed", output);
    if (world().liveEvents != 0) fail("an event never released", output);
    if (world().stopHolds != 0) fail("a stop section left open", output);
}

// Gives back all the memory the world took during a run, so that a run that
// leaks nothing ends with as many frees as allocations and the leak check
// (which runs only when the two differ) stays out of the way.
void emptyWorld() {
    kestrum::simulated::reset();
    auto& w = world();
    std::vector<kestrum::simulated::Call>().swap(w.calls);
    std::vector<kestrum::simulated::PostedEvent>().swap(w.posted);
    std::vector<std::string>().swap(w.inputChunks);
    std::string().swap(w.output);
    std::string().swap(w.flushedOutput);
    std::string().swap(w.errorOutput);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Start-up state is made once per process and never given back, as in
    // the agent itself.
    static const kestrum::Agent agent =
        kestrum::startAgent(kestrum::simulated::simulatedPlatform(), {"serve"});
    kestrum::simulated::reset();
    world().trusted = true;
    world().inputChunks = chunksOf(input);
    kestrum::serve(agent);
    check(input);
    emptyWorld();
    checkRecords(input);
    return 0;
}
