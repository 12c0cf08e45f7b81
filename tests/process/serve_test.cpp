// `kestrum serve` run through pipes. These tests are about framing, so they
// hold whether or not the desktop the executable finds lets it post input:
// they send no command that could act on it.
#include "support/child.h"

#include <gtest/gtest.h>

namespace kestrum::testing {
namespace {

// Runs `serve` as a child over pipes and checks the exact reply bytes: "ready" first, then one
// reply line per input line. Input is either written all at once and closed, or written in steps,
// with each reply read before the next line goes out. Each hostile or oversized line is followed
// by a ping, and that ping's "ok" shows the agent read on past the bad line. Exit status, standard
// error and leftover output are checked once input ends.
const std::string binary = KESTRUM_BINARY;
const std::string ping = "{\"op\":\"ping\"}";

TEST(ServeProcess, ClosedInputGivesExactlyReadyAndStatusZero) {
    const Finished result = runChild(binary, {"serve"});
    EXPECT_EQ(result.out, "ready\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
}

TEST(ServeProcess, FramingOfLinesWrittenAtOnce) {
    const Finished result =
        runChild(binary, {"serve"}, ping + "\r\n" + "{\"x\":1}\n" + "\n" + "  " + ping);
    // Traced: the CR before the line feed is dropped, so the ping gets "ok"; {"x":1} has no op;
    // the empty line does not parse; the spaced ping with no line feed is answered "ok" once input
    // closes.
    EXPECT_EQ(result.out, "ready\nok\nerr command missing op\nerr parse invalid command\nok\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0);
}

TEST(ServeProcess, AnswersInLockstepWhileInputStaysOpen) {
    Child child = startChild(binary, {"serve"});
    // "ready" comes before the parent has written anything.
    EXPECT_EQ(readLine(child), "ready");
    writeAll(child, ping + "\n");
    EXPECT_EQ(readLine(child), "ok");
    writeAll(child, ping + "\n[]\n" + ping + "\r\n");
    EXPECT_EQ(readLine(child), "ok");
    EXPECT_EQ(readLine(child), "err parse invalid command");
    EXPECT_EQ(readLine(child), "ok");
    // A last line without a line feed is answered once input ends.
    writeAll(child, ping);
    const Finished rest = finish(child);
    EXPECT_EQ(rest.out, "ok\n");
    EXPECT_EQ(rest.exitCode, 0);
}

struct HostileLine {
    const char* name;
    std::string line;
    const char* reply;
    const char* replyWhenTrusted = nullptr; // when it depends on Accessibility
};

TEST(ServeProcess, HostileLinesGetOneReplyEachAndTheNextLineIsAnswered) {
    std::string deepObject;
    // 100000 objects nested inside one another, each opened by {"a": and all closed after the
    // innermost 1.
    for (int i = 0; i < 100000; ++i) deepObject += "{\"a\":";
    deepObject += "1" + std::string(100000, '}');
    const HostileLine lines[] = {
        {"a million brackets", std::string(1000000, '['), "err parse invalid command"},
        {"deep arrays that close", std::string(100000, '[') + std::string(100000, ']'),
         "err parse invalid command"},
        {"deep objects that close", deepObject, "err parse invalid command"},
        {"64 MiB line", "{\"op\":\"ping\",\"pad\":\"" + std::string(64 << 20, 'a') + "\"}", "ok"},
        {"bad UTF-8 in a string", "{\"op\":\"ping\",\"s\":\"\xFF\xC0\xED\xA0\x80\"}", "ok"},
        {"bad UTF-8 outside a string", "{\"op\":\"ping\"}\xFF", "err parse invalid command"},
        {"bad UTF-8 as a name", "{\"op\":\"ping\",\"\xFE\":1}", "ok"},
        {"beyond a double", "{\"op\":\"ping\",\"n\":-1e400}", "err parse invalid command"},
        {"beyond 64 bits", "{\"op\":\"ping\",\"n\":123456789012345678901234567890}", "ok"},
        {"duplicate names", "{\"op\":\"move\",\"op\":\"ping\"}", "ok"},
        {"escaped NUL", "{\"op\":\"ping\",\"s\":\"\\u0000\"}", "ok"},
        {"escaped NUL in an op", "{\"op\":\"\\u0000\"}", "err accessibility",
         "err unknown op \\u0000"},
        {"raw NUL byte", std::string("{\"op\":\"ping\"}\0", 14), "err parse invalid command"},
        {"op with a line feed", "{\"op\":\"x\\nok\"}", "err accessibility",
         "err unknown op x\\nok"},
    };
    Child child = startChild(binary, {"serve"});
    ASSERT_EQ(readLine(child), "ready");
    for (const HostileLine& hostile : lines) {
        SCOPED_TRACE(hostile.name);
        writeAll(child, hostile.line + "\n" + ping + "\n");
        // The long timeout leaves time for the very long lines to be read and parsed.
        const std::string reply = readLine(child, std::chrono::seconds(60));
        // The trusted reply is checked only when one exists and the reply is not the untrusted
        // one.
        if (hostile.replyWhenTrusted != nullptr && reply != hostile.reply) {
            EXPECT_EQ(reply, hostile.replyWhenTrusted);
        } else {
            EXPECT_EQ(reply, hostile.reply);
        }
        EXPECT_EQ(readLine(child), "ok");
    }
    const Finished rest = finish(child);
    // Every reply was already read in the loop, so nothing may be left on the output.
    EXPECT_EQ(rest.out, "");
    EXPECT_EQ(rest.err, "");
    EXPECT_EQ(rest.exitCode, 0);
    EXPECT_EQ(rest.signal, 0);
}

TEST(ServeProcess, ALineLongerThanMemoryCanHoldIsRefusedAndTheNextAnswered) {
#if defined(__APPLE__)
    GTEST_SKIP() << "macOS enforces no limit on a process's address space";
#elif defined(_WIN32)
    GTEST_SKIP() << "a Windows parent has no ulimit to cap the agent's address space with";
#elif defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run with its address space limited";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer cannot run with its address space limited";
#endif
#endif
    // 160 MB of address space in all: a 256 MiB line cannot be held.
    Child child = startChild("/bin/sh", {"-c", "ulimit -v 160000 && exec \"$0\" serve", binary});
    ASSERT_EQ(readLine(child), "ready");
    writeAll(child, ping + "\n{\"op\":\"ping\",\"s\":\"");
    const std::string mebibyte(1 << 20, 'a');
    // 256 writes of 1 MiB make a 256 MiB string, more than the limit allows.
    for (int i = 0; i < 256; ++i) writeAll(child, mebibyte);
    writeAll(child, "\"}\n" + ping + "\n");
    // The ping written before the long line is answered before that line has been read.
    EXPECT_EQ(readLine(child), "ok");
    EXPECT_EQ(readLine(child, std::chrono::seconds(60)), "err parse invalid command");
    EXPECT_EQ(readLine(child), "ok");
    const Finished rest = finish(child);
    EXPECT_EQ(rest.out, "");
    EXPECT_EQ(rest.err, "");
    EXPECT_EQ(rest.exitCode, 0);
}

} // namespace
} // namespace kestrum::testing
