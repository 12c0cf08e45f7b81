#include "serve/command_parser.h"

#include "core/text.h"

#include <cmath>
#include <array>

namespace kestrum {
namespace {

using nlohmann::json;

// Builds the record as the parser reads it, and stops the parser (a false
// answer) at a nesting too deep or a number too large for a double, which
// the reader would otherwise turn into an infinity.
class RecordBuilder {
public:
    explicit RecordBuilder(json& root) : root_(root) {}

    bool null() { return place(nullptr); }
    bool boolean(bool value) { return place(value); }
    bool number_integer(json::number_integer_t value) { return place(value); }
    bool number_unsigned(json::number_unsigned_t value) { return place(value); }
    bool number_float(json::number_float_t value, const json::string_t&) {
        return std::isfinite(value) && place(value);
    }
    bool string(json::string_t& value) { return place(std::move(value)); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // A repeated name takes the value given last.
    bool key(json::string_t& name) {
        slot_ = &(*open_[depth_ - 1])[std::move(name)];
        return true;
    }
    template <class Error>
    bool parse_error(std::size_t, const std::string&, const Error&) {
        return false;
    }

private:
    json* placed(json&& value) {
        if (depth_ == 0) {
            root_ = std::move(value);
            return &root_;
        }
        json& container = *open_[depth_ - 1];
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool place(json&& value) {
        placed(std::move(value));
        return true;
    }
    bool open(json::value_t type) {
        if (depth_ >= maxNesting) return false;
        json* opened = placed(json(type));
        open_[depth_++] = opened;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    json& root_;
    // The arrays and objects still open, innermost last; the bound on
    // nesting lets them live on the stack instead of the heap.
    std::array<json*, maxNesting> open_;
    std::size_t depth_ = 0;
    json* slot_ = nullptr; // where the value of the last name goes
};

std::optional<CommandRecord> parseValid(std::string_view text) {
    // A zero byte belongs nowhere in JSON text, but the library's reader
    // takes it for the end of input and would accept whatever follows it.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    json value;
    RecordBuilder builder(value);
    // Strict: the whole line must be the one value, blanks aside.
    const bool read = json::sax_parse(text.begin(), text.end(), &builder,
                                      json::input_format_t::json, true, false);
    if (!read || !value.is_object()) return std::nullopt;
    return value;
}

} // namespace

std::optional<CommandRecord> parseCommand(std::string_view line) {
    if (isValidUtf8(line)) return parseValid(line);
    return parseValid(repairUtf8(line));
}

} // namespace kestrum
