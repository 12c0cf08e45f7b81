// The serve loop's reader against a full JSON reader that builds the whole
// document: on every line both must agree whether it is a command and, when
// it is, on every key the dispatcher reads. The lines are the public JSON
// conformance corpus, raw, inside commands and inside arrays, and commands
// made at random from values that readers tend to get wrong.
#include "support/reference_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using testing::referenceRecord;
using testing::servedRecord;

// Checks one line; false (with the difference reported) when they differ.
bool agree(const std::string& line) {
    const auto served = servedRecord(line);
    const auto reference = referenceRecord(line);
    if (served == reference) return true;
    ADD_FAILURE() << "line: " << ::testing::PrintToString(line)
                  << "\n  served:    " << served.value_or("(no command)")
                  << "\n  reference: " << reference.value_or("(no command)");
    return false;
}

std::vector<std::string> corpus() {
    std::vector<std::string> cases;
    const fs::path folder = KESTRUM_JSON_SUITE;
    if (!fs::is_directory(folder)) return cases;
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(folder)) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        cases.push_back(bytes.str());
    }
    return cases;
}

// Each %s of the pattern replaced by the text.
std::string filled(std::string_view pattern, const std::string& text) {
    std::string line;
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        if (pattern.substr(at, 2) == "%s") {
            line += text;
            ++at;
        } else {
            line += pattern[at];
        }
    }
    return line;
}

// Where a case stands: alone, as the value of each kind of field, nested,
// as a name, after a byte-order mark, after a complete command.
constexpr std::string_view placings[] = {
    "%s", " %s ", "\xEF\xBB\xBF%s", "[%s]", R"({"op":"ping","v":%s})", R"({"op":%s})",
    R"({"op":"text","s":%s})", R"({"op":"move","x":%s,"y":2})", R"({"op":"key","code":%s})",
    R"({"op":"click","x":1,"y":2,"button":%s,"count":%s})", R"({"op":"ping","a":[%s]})",
    R"({"a":%s,"op":"scroll","dx":%s})", R"({"op":"ping"}%s)", R"({"op":"ping",%s})",
    R"({%s:"ping"})", R"({"op":"scroll","count":%s,"x":%s,"y":5})"};

TEST(ReaderAgainstAFullReader, AgreeOnTheConformanceCorpusInEveryPlace) {
    const std::vector<std::string> cases = corpus();
    if (cases.empty()) GTEST_SKIP() << "corpus not found at " << KESTRUM_JSON_SUITE;
    int differences = 0;
    for (const std::string& bytes : cases) {
        std::istringstream lines(bytes);
        for (std::string line; std::getline(lines, line);) differences += !agree(line);
        std::string flat = bytes;
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        for (const std::string_view placing : placings) {
            differences += !agree(filled(placing, flat));
        }
        if (differences > 20) FAIL() << "too many differences to go on";
    }
}

// Values that readers tend to get wrong, most of them valid JSON.
const std::vector<std::string> numbers = {
    "0", "-0", "0.0", "-0.0", "1", "-1", "2.5", "-2.5", "0.5", "-0.5", "0.49999999999999994",
    "1e400", "-1e400", "1e-400", "-1e-400", "1E+2", "1e-2", "1.5e3", "9223372036854775807",
    "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
    "18446744073709551615", "18446744073709551616", "-18446744073709551616",
    "123456789012345678901234567890", std::string(400, '1'), "-" + std::string(310, '9'),
    "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "4.9e-324",
    "2.4703282292062327e-324", "2.4703282292062328e-324", "0." + std::string(100, '0') + "1",
    "1" + std::string(308, '0'), "1" + std::string(309, '0'), "127.9", "128",
    "127.99999999999999", "127.999999999999999", "16777215.5", "16777215.4", "100.5", "-100.5",
    "3", "7", "-2", "0e0", "0E-0", "-0e+0", "1e0000000000000000000001",
    "1e-99999999999999999999", "1e99999999999999999999", "0e99999999999", "1e308", "1e309",
    "1.00000000000000011102230246251565404236316680908203125000000000000",
    "1.000000000000000111022302462515654042363166809082031250000000001"};
const std::vector<std::string> brokenNumbers = {
    "01", "1.", ".5", "+1", "1e", "1e+", "-", "--1", "0x10", "NaN", "Infinity", "1e5.5", "00"};
const std::vector<std::string> texts = {
    R"("")", R"("ping")", R"("move")", R"("click")", R"("drag")", R"("scroll")", R"("text")",
    R"("key")", R"("Ping")", R"("p\u0069ng")", R"("pi\ng")", R"("x\ny")", R"("\u0000")",
    R"("a\u0000b")", R"("\ud83d\ude00")", R"("\uD83D\uDE00")", R"("\uDBFF\uDFFF")", R"("\uFFFF")",
    R"("\uFEFF")", R"("\/\\\"\b\f\n\r\t")", "\"\xC3\xA9\"", "\"\xE2\x80\xA8\"", R"("right")",
    R"("middle")", R"("\u0072ight")", R"("36")", "\"" + std::string(1000, 'a') + "\""};
const std::vector<std::string> brokenTexts = {
    R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", R"("\ud800\ud800")", R"("\u12")",
    R"("\x41")", R"("\U0041")", R"("\'")", "\"a\tb\"", "\"a\x01\"", std::string("\"a\0b\"", 5),
    "\"\xFF\"", "\"\xC0\xAF\"", "\"\xE0\x80\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
    "\"\xE2\x82\"", "\"\xF0\x9F\x98\"", "\"\x80\"", "\"\xC3(\"", "'ping'", R"("open)"};
const std::vector<std::string> names = {
    R"("op")", R"("x")", R"("y")", R"("x1")", R"("y1")", R"("x2")", R"("y2")", R"("dx")",
    R"("dy")", R"("count")", R"("button")", R"("s")", R"("code")", R"("flags")", R"("OP")",
    R"("\u006fp")", R"("o\u0070")", R"("op ")", R"("o")", R"("")", R"("\u0000op")",
    R"("c\u006Funt")", R"("v")", "\"\xFF\""};
const std::vector<std::string> brokenNames = {R"("\ud800")", "op", "'op'", R"("op)"};
const std::vector<std::string> structures = {
    "[]", "{}", "[1,[2,[3]]]", R"({"op":"ping"})", R"({"a":{"b":{"c":1e400}}})", "[1e400]",
    "true", "false", "null", std::string(511, '[') + std::string(511, ']')};
const std::vector<std::string> brokenStructures = {
    "True", "nul", std::string(512, '[') + std::string(512, ']'), "[,]", "[1,]", R"({"a":1,})",
    R"({"a" 1})", "[}", "[1 2]"};
const std::vector<std::string> blanks = {" ", "\t", "\r", "  "};
const std::vector<std::string> brokenBlanks = {"\f", "\xC2\xA0", std::string(1, '\0')};

class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    std::string command() {
        std::vector<std::string> members;
        if (chance(0.9)) {
            members.push_back("\"op\":" + (chance(0.8) ? pick(ops_) : pick(texts, brokenTexts)));
        }
        for (int n = uniform(0, 6); n > 0; --n) {
            const std::string& value = chance(0.5)   ? pick(numbers, brokenNumbers)
                                       : chance(0.5) ? pick(texts, brokenTexts)
                                                     : pick(structures, brokenStructures);
            members.push_back(pick(names, brokenNames) + blank() + ":" + blank() + value);
        }
        std::shuffle(members.begin(), members.end(), random_);
        std::string line = blank() + "{";
        for (std::size_t i = 0; i < members.size(); ++i) {
            line += (i ? "," : "") + blank() + members[i];
        }
        return line + blank() + "}" + blank();
    }

    // The line with a few bytes deleted, inserted, replaced or cut off.
    std::string mutated(std::string line) {
        static constexpr std::string_view bytes = "{}[]\":,\\ 0123456789eE.-+tfnu\xFF\xC3\x80";
        constexpr int lastByte = static_cast<int>(bytes.size()) - 1;
        for (int n = uniform(1, 3); n > 0 && !line.empty(); --n) {
            const auto at = static_cast<std::size_t>(uniform(0, static_cast<int>(line.size()) - 1));
            switch (uniform(0, 3)) {
            case 0: line.erase(at, 1); break;
            case 1: line.insert(at, 1, static_cast<char>(uniform(0, 255))); break;
            case 2: line[at] = bytes[static_cast<std::size_t>(uniform(0, lastByte))]; break;
            default: line.resize(at);
            }
        }
        return line;
    }

private:
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
    int uniform(int low, int high) { return std::uniform_int_distribution(low, high)(random_); }
    const std::string& pick(const std::vector<std::string>& from) {
        return from[static_cast<std::size_t>(uniform(0, static_cast<int>(from.size()) - 1))];
    }
    // Now and then a value that is no JSON.
    const std::string& pick(const std::vector<std::string>& valid,
                            const std::vector<std::string>& broken) {
        return pick(chance(0.03) ? broken : valid);
    }
    std::string blank() { return chance(0.2) ? pick(blanks, brokenBlanks) : ""; }

    std::mt19937 random_;
    const std::vector<std::string> ops_ = {R"("ping")", R"("move")", R"("click")", R"("drag")",
                                           R"("scroll")", R"("text")", R"("key")"};
};

TEST(ReaderAgainstAFullReader, AgreeOnCommandsMadeAtRandom) {
    Generator generate(20240615);
    int differences = 0;
    int commands = 0;
    for (int i = 0; i < 20000 && differences <= 20; ++i) {
        const std::string line = generate.command();
        commands += referenceRecord(line).has_value();
        differences += !agree(line);
        differences += !agree(generate.mutated(line));
    }
    // The lines are mostly commands, so the keys are compared, not only the
    // refusals.
    EXPECT_GT(commands, 5000);
}

} // namespace
} // namespace kestrum
