#include "core/text.h"

#include <cstdint>
#include <cstring>

namespace kestrum {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct SequenceRule {
    int length = 0;            // bytes in the whole sequence; 0 for a byte that starts none
    unsigned char low = 0x80;  // allowed range of the second byte
    unsigned char high = 0xBF;
};

// The second byte's range excludes overlong forms, surrogates and code
// points past U+10FFFF.
SequenceRule ruleFor(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {};
}

// How many bytes at `at` form a valid sequence (0 if none), and how many
// bytes belong to the ill-formed subsequence otherwise.
std::size_t validLength(std::string_view bytes, std::size_t at, std::size_t& invalidLength) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    invalidLength = 1;
    if (lead < 0x80) return 1;
    const SequenceRule rule = ruleFor(lead);
    if (rule.length == 0) return 0;
    for (int k = 1; k < rule.length; ++k) {
        if (at + k >= bytes.size()) return 0;
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        const unsigned char low = k == 1 ? rule.low : 0x80;
        const unsigned char high = k == 1 ? rule.high : 0xBF;
        if (next < low || next > high) return 0;
        invalidLength = static_cast<std::size_t>(k + 1);
    }
    return static_cast<std::size_t>(rule.length);
}

// The code point of a valid sequence of `length` bytes.
char32_t codePointOf(std::string_view bytes, std::size_t at, std::size_t length) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (length == 1) return lead;
    constexpr unsigned char leadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t point = lead & leadBits[length];
    for (std::size_t k = 1; k < length; ++k) {
        point = point << 6 | (static_cast<unsigned char>(bytes[at + k]) & 0x3F);
    }
    return point;
}

} // namespace

DecodedPoint decodeUtf8(std::string_view bytes, std::size_t at) {
    std::size_t invalid = 0;
    const std::size_t valid = validLength(bytes, at, invalid);
    if (valid == 0) return {0xFFFD, invalid};
    return {codePointOf(bytes, at, valid), valid};
}

std::string repairUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t invalid = 0;
        const std::size_t valid = validLength(bytes, at, invalid);
        if (valid > 0) {
            text.append(bytes.substr(at, valid));
            at += valid;
        } else {
            text.append(replacement);
            at += invalid;
        }
    }
    return text;
}

bool isValidUtf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Command lines are mostly ASCII, which is valid byte by byte; eight
        // of them are passed at once when no byte among them has its high bit.
        constexpr std::uint64_t highBits = 0x8080808080808080;
        std::uint64_t eight = highBits;
        if (bytes.size() - at >= sizeof eight) std::memcpy(&eight, bytes.data() + at, sizeof eight);
        if ((eight & highBits) == 0) {
            at += sizeof eight;
            continue;
        }
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        std::size_t invalid = 0;
        const std::size_t valid = validLength(bytes, at, invalid);
        if (valid == 0) return false;
        at += valid;
    }
    return true;
}

std::string utf8FromUtf16(std::u16string_view units) {
    std::string bytes;
    bytes.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t point = units[i];
        const bool high = point >= 0xD800 && point <= 0xDBFF;
        const bool pairs = high && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                           units[i + 1] <= 0xDFFF;
        if (pairs) {
            point = 0x10000 + ((point - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (point >= 0xD800 && point <= 0xDFFF) {
            point = 0xFFFD;
        }
        if (point < 0x80) {
            bytes.push_back(static_cast<char>(point));
        } else if (point < 0x800) {
            bytes.push_back(static_cast<char>(0xC0 | (point >> 6)));
            bytes.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else if (point < 0x10000) {
            bytes.push_back(static_cast<char>(0xE0 | (point >> 12)));
            bytes.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else {
            bytes.push_back(static_cast<char>(0xF0 | (point >> 18)));
            bytes.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        }
    }
    return bytes;
}

} // namespace kestrum
