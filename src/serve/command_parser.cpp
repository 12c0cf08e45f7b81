#include "serve/command_parser.h"

#include "front/text.h"

#include <cmath>
#include <vector>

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
        slot_ = &(*open_.back())[name];
        return true;
    }
    template <class Error>
    bool parse_error(std::size_t, const std::string&, const Error&) {
        return false;
    }

private:
    json* placed(json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& container = *open_.back();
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
        if (open_.size() >= maxNesting) return false;
        open_.push_back(placed(json(type)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    json& root_;
    std::vector<json*> open_; // the arrays and objects still open, innermost last
    json* slot_ = nullptr;    // where the value of the last name goes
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
