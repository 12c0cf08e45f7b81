#include "serve/line_reader.h"

#include "support/simulated_agent.h"

#include <string>
#include <vector>

namespace kestrum {
namespace {

class LineReaderTest : public testing::SimulatedTest {
protected:
    // Every line the reader yields from the chunks, in order.
    std::vector<std::string> linesOf(std::vector<std::string> chunks, bool error = false,
                                     std::size_t limit = static_cast<std::size_t>(-1)) {
        world().inputChunks = std::move(chunks);
        world().inputError = error;
        reader = lineReader(simulated::simulatedPlatform().streams.readInput);
        reader.limit = limit;
        std::vector<std::string> lines;
        while (const auto line = nextLine(reader)) lines.emplace_back(line->data(), line->size());
        EXPECT_FALSE(nextLine(reader)) << "the end is final";
        return lines;
    }

    LineReader reader;
};

struct FramingCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
};

TEST_F(LineReaderTest, SplitsAtLineFeedsAcrossAnyChunking) {
    const FramingCase cases[] = {
        {"nothing", {}, {}},
        {"two lines", {"a\nb\n"}, {"a", "b"}},
        {"carriage return before the feed", {"a\r\nb\r\n"}, {"a", "b"}},
        {"carriage return and feed in two reads", {"a\r", "\nb"}, {"a", "b"}},
        {"only the last carriage return goes", {"a\r\r\n"}, {"a\r"}},
        {"a carriage return alone ends nothing", {"a\rb\n"}, {"a\rb"}},
        {"last line without a feed", {"a\nlast"}, {"a", "last"}},
        {"last line keeps a carriage return with no feed after it", {"a\r"}, {"a\r"}},
        {"empty lines are lines", {"\n\r\n\n"}, {"", "", ""}},
        {"a line over several reads", {"ab", "c\nd", "", "e"}, {"abc", "de"}},
        {"a zero byte is kept", {std::string("a\0b\n", 4)}, {std::string("a\0b", 3)}},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::resetPlatform();
        EXPECT_EQ(linesOf(c.chunks), c.lines);
    }
}

TEST_F(LineReaderTest, AReadErrorEndsTheInputAndDropsALineItCutShort) {
    EXPECT_EQ(linesOf({"a\nb"}, true), std::vector<std::string>{"a"});
}

TEST_F(LineReaderTest, LongLinesComeWholeBetweenShortOnes) {
    // Lengths either side of the block and the buffer's growth steps.
    for (const std::size_t length : {65535U, 65536U, 65537U, 3U * 65536U + 1U, 5U << 20}) {
        SCOPED_TRACE(length);
        testing::resetPlatform();
        std::string big(length, 'x');
        big.back() = 'y';
        std::vector<std::string> chunks;
        const std::string input = "first\n" + big + "\r\nnext\n" + big;
        for (std::size_t at = 0; at < input.size(); at += 40000) chunks.push_back(input.substr(at, 40000));
        EXPECT_EQ(linesOf(chunks), (std::vector<std::string>{"first", big, "next", big}));
    }
}

TEST_F(LineReaderTest, ALongLinesBufferIsGivenBackOnceItIsOut) {
    const std::string big(5 << 20, 'x');
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < big.size(); at += 40000) chunks.push_back(big.substr(at, 40000));
    chunks.push_back("\nafter\n");
    EXPECT_EQ(linesOf(chunks), (std::vector<std::string>{big, "after"}));
    EXPECT_LE(reader.capacity, 1U << 20);
}

TEST_F(LineReaderTest, ALineTooLongToHoldIsAnsweredAsAnEmptyLine) {
    const std::string fits(99, 'f');
    const std::string tooLong(100, 'x');
    const FramingCase cases[] = {
        {"one read", {"a\n" + tooLong + "\nb\n"}, {"a", "", "b"}},
        {"many reads", {"a\n", tooLong, tooLong, "\r", "\nb\n"}, {"a", "", "b"}},
        {"line feed in the read that overflows",
         {tooLong.substr(0, 60), tooLong + "\nb"},
         {"", "b"}},
        {"at the end of input", {"a\n" + tooLong}, {"a", ""}},
        {"one byte under the limit with its feed", {fits + "\n" + fits + "\n"}, {fits, fits}},
        {"two in a row", {tooLong + "\n" + tooLong + "\n"}, {"", ""}},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::resetPlatform();
        EXPECT_EQ(linesOf(c.chunks, false, 100), c.lines);
    }
}

TEST_F(LineReaderTest, ReadsInLargeBlocks) {
    std::string input;
    for (int i = 0; i < 100000; ++i) input += "{\"op\":\"ping\"}\n"; // 1.4 MB
    const std::vector<std::string> lines = linesOf({input});
    EXPECT_EQ(lines.size(), 100000U);
    // One read per 64 KiB block at most, plus the one that sees the end.
    EXPECT_LE(simulated::callsNamed("readInput").size(), input.size() / 65536 + 2);
}

} // namespace
} // namespace kestrum
