// Cluster breaks checked against Unicode's own conformance data for the
// version of the character database that the linked library implements.
// Every line of the data lists code points with a break (÷) or none (×)
// between each two; the text made of them must split exactly there.
#include "input/graphemes.h"

#include "core/text.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace kestrum {
namespace {

struct Case {
    std::size_t line = 0;
    std::string text;                  // UTF-8
    std::vector<std::u32string> split; // the clusters it must split into
};

void appendUtf8(std::string& out, char32_t point) {
    utf8proc_uint8_t bytes[4];
    const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(point), bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// "÷ 0020 × 0308 ÷ 0020 ÷	# comment": marks and code points, in turn.
Case parseCase(const std::string& row, std::size_t line) {
    Case c;
    c.line = line;
    std::istringstream fields(row.substr(0, row.find('#')));
    std::string field;
    bool breakBefore = true;
    while (fields >> field) {
        if (field == "\xC3\xB7") { // ÷
            breakBefore = true;
        } else if (field == "\xC3\x97") { // ×
            breakBefore = false;
        } else {
            const char32_t point = static_cast<char32_t>(std::stoul(field, nullptr, 16));
            if (breakBefore || c.split.empty()) c.split.emplace_back();
            c.split.back().push_back(point);
            appendUtf8(c.text, point);
        }
    }
    return c;
}

// The clusters the cursor walks, each as its code points.
std::vector<std::u32string> clustersOf(const std::string& text) {
    std::vector<std::u32string> clusters;
    ClusterCursor cursor{text};
    for (std::string_view cluster; !(cluster = nextCluster(cursor)).empty();) {
        std::u32string& points = clusters.emplace_back();
        for (std::size_t at = 0; at < cluster.size();) {
            const DecodedPoint point = decodeUtf8(cluster, at);
            points.push_back(point.codePoint);
            at += point.length;
        }
    }
    return clusters;
}

// The version named on the data's first line: "# GraphemeBreakTest-15.0.0.txt".
std::string dataVersion(const std::string& firstLine) {
    const std::string prefix = "# GraphemeBreakTest-";
    const auto at = firstLine.find(prefix);
    if (at == std::string::npos) return {};
    const auto start = at + prefix.size();
    return firstLine.substr(start, firstLine.find(".txt", start) - start);
}

TEST(GraphemeConformance, EveryBreakOfUnicodesTestDataForTheLinkedVersion) {
    std::ifstream data(KESTRUM_GRAPHEME_TEST_DATA);
    if (!data) GTEST_SKIP() << "Unicode's GraphemeBreakTest.txt not found at "
                            << KESTRUM_GRAPHEME_TEST_DATA << " (Debian: unicode-data)";
    std::string row;
    std::getline(data, row);
    const std::string version = dataVersion(row);
    const std::string library = utf8proc_unicode_version();
    if (version != library) {
        GTEST_SKIP() << "the data is for Unicode " << version << " but the linked utf8proc "
                     << utf8proc_version() << " implements Unicode " << library
                     << "; the rules differ between versions, so nothing is checked";
    }
    std::size_t line = 1, checked = 0;
    while (std::getline(data, row)) {
        ++line;
        if (row.empty() || row[0] == '#') continue;
        const Case c = parseCase(row, line);
        EXPECT_EQ(clustersOf(c.text), c.split) << "line " << c.line << ": " << row;
        ++checked;
    }
    // A file that parsed into nothing would pass every line it had.
    EXPECT_GT(checked, 500u) << "too few cases read from the data";
    RecordProperty("unicode_version", library);
    std::cout << "checked " << checked << " lines of GraphemeBreakTest " << version << "\n";
}

} // namespace
} // namespace kestrum
