// The agent's keymap as text: the user's layout as xkbcommon writes it, with
// characters the layout lacks bound to keycodes that the agent never needs
// for their own meaning. Only the keymap of the agent's own keyboard changes:
// every other keyboard keeps its own.
#include "platform/wayland/wayland.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kestrum::wayland {
namespace {

// X clients under Xwayland see keycodes up to 255 only.
constexpr xkb_keycode_t highestSpare = 255;
constexpr xkb_keycode_t lowestKeycode = 8;

constexpr std::string_view shiftType = "KESTRUM_SHIFT";

// The name of the keycodes section of every keymap the agent writes.
constexpr std::string_view ownName = "xkb_keycodes \"kestrum\"";

// The layout's keycodes section, renamed as the agent's.
void nameAsOwn(std::string& text) {
    const std::size_t start = text.find("xkb_keycodes");
    if (start == std::string::npos) return;
    const std::size_t open = text.find('{', start);
    if (open == std::string::npos) return;
    text.replace(start, open - start, std::string(ownName) + " ");
}

// Keysyms that change the state of the keyboard rather than type: the
// modifier keys, the ISO lock, shift and group keys, Mode_switch, Num Lock
// and Scroll Lock.
bool isModifierKeysym(xkb_keysym_t sym) {
    return (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) ||
           (sym >= XKB_KEY_ISO_Lock && sym <= XKB_KEY_ISO_Last_Group_Lock) ||
           sym == XKB_KEY_Mode_switch || sym == XKB_KEY_Num_Lock || sym == XKB_KEY_Scroll_Lock;
}

// True when some level of some group of the key types a character or
// changes the keyboard's state.
bool carriesCharacterOrModifier(xkb_keymap* layout, xkb_keycode_t code) {
    const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(layout, code);
    for (xkb_layout_index_t group = 0; group < groups; ++group) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(layout, code, group);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(layout, code, group, level, &syms);
            for (int i = 0; i < count; ++i) {
                if (xkb_keysym_to_utf32(syms[i]) != 0 || isModifierKeysym(syms[i])) return true;
            }
        }
    }
    return false;
}

// Where the section that begins with this keyword ends: the start of its
// closing "};" line. npos when there is no such section.
std::size_t sectionEnd(std::string_view text, std::string_view keyword) {
    const std::size_t start = text.find(keyword);
    if (start == std::string_view::npos) return start;
    const std::size_t close = text.find("\n};", start);
    return close == std::string_view::npos ? close : close + 1;
}

// The key names that the symbols section lists in its modifier maps: such a
// key makes a modifier for X clients, whatever its keysyms.
std::vector<std::string> modifierMapKeys(std::string_view symbols) {
    std::vector<std::string> names;
    for (std::size_t at = symbols.find("modifier_map"); at != std::string_view::npos;
         at = symbols.find("modifier_map", at + 1)) {
        const std::size_t end = symbols.find('}', at);
        for (std::size_t open = symbols.find('<', at); open < end;
             open = symbols.find('<', open + 1)) {
            const std::size_t close = symbols.find('>', open);
            if (close > end) break;
            names.emplace_back(symbols.substr(open + 1, close - open - 1));
        }
    }
    return names;
}

// A name of at most four characters (as X's keymap compiler wants them)
// that the layout does not use.
std::string freshName(xkb_keymap* layout, xkb_keycode_t code) {
    for (const char prefix : {'K', 'Q', 'Z', 'J'}) {
        char name[8];
        std::snprintf(name, sizeof name, "%c%u", prefix, code);
        if (xkb_keymap_key_by_name(layout, name) == XKB_KEYCODE_INVALID) return name;
    }
    return {};
}

// The statement that gives the named key its symbols: from its tab to the
// line feed after its closing "};". An empty range when there is none.
std::pair<std::size_t, std::size_t> keyStatement(std::string_view text, std::size_t from,
                                                 std::size_t to, const std::string& name) {
    const std::string opening = "\tkey <" + name + ">";
    std::size_t at = text.find(opening, from);
    while (at < to) {
        const char after = text[at + opening.size()];
        if (after == ' ' || after == '{' || after == '\t') {
            const std::size_t close = text.find("};\n", at);
            if (close < to) return {at, close + 3};
            break;
        }
        at = text.find(opening, at + 1);
    }
    return {0, 0};
}

void appendKeysym(std::string& out, xkb_keysym_t sym) {
    char name[64];
    if (xkb_keysym_get_name(sym, name, sizeof name) < 0) std::snprintf(name, sizeof name, "NoSymbol");
    out += name;
}

void appendNumber(std::string& out, unsigned value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%u", value);
    out += digits;
}

bool isBound(std::span<const xkb_keysym_t> levels, std::size_t spare) {
    return 2 * spare + 1 < levels.size() &&
           (levels[2 * spare] != XKB_KEY_NoSymbol || levels[2 * spare + 1] != XKB_KEY_NoSymbol);
}

} // namespace

KeymapTemplate keymapTemplate(xkb_keymap* layout, std::span<const xkb_keycode_t> pressed) {
    KeymapTemplate result;
    char* text = xkb_keymap_get_as_string(layout, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (text == nullptr) return result;
    std::string written(text);
    std::free(text);
    nameAsOwn(written);
    const std::size_t keycodesEnd = sectionEnd(written, "xkb_keycodes");
    const std::size_t typesEnd = sectionEnd(written, "xkb_types");
    const std::size_t symbolsStart = written.find("xkb_symbols");
    const std::size_t symbolsEnd = sectionEnd(written, "xkb_symbols");
    if (keycodesEnd == std::string::npos || typesEnd == std::string::npos ||
        symbolsEnd == std::string::npos || !(keycodesEnd < typesEnd && typesEnd < symbolsEnd)) {
        return result;
    }
    const std::vector<std::string> modifierKeys = modifierMapKeys(
        std::string_view(written).substr(symbolsStart, symbolsEnd - symbolsStart));
    const xkb_keycode_t last = std::min(xkb_keymap_max_keycode(layout), highestSpare);
    for (xkb_keycode_t code = std::max(xkb_keymap_min_keycode(layout), lowestKeycode);
         code <= last; ++code) {
        if (std::find(pressed.begin(), pressed.end(), code) != pressed.end()) continue;
        if (carriesCharacterOrModifier(layout, code)) continue;
        SpareKey spare;
        spare.code = code;
        const char* name = xkb_keymap_key_get_name(layout, code);
        spare.named = name != nullptr;
        spare.name = spare.named ? std::string(name) : freshName(layout, code);
        if (spare.name.empty()) continue;
        if (std::find(modifierKeys.begin(), modifierKeys.end(), spare.name) != modifierKeys.end()) {
            continue;
        }
        if (spare.named) {
            const auto [at, end] = keyStatement(written, symbolsStart, symbolsEnd, spare.name);
            spare.statementAt = at;
            spare.statementEnd = end;
        }
        result.spares.push_back(std::move(spare));
    }
    // writeKeymap leaves the statements out in one pass through the text.
    std::stable_sort(result.spares.begin(), result.spares.end(),
                     [](const SpareKey& a, const SpareKey& b) { return a.statementAt < b.statementAt; });
    result.layout = std::move(written);
    result.keycodesEnd = keycodesEnd;
    result.typesEnd = typesEnd;
    result.symbolsEnd = symbolsEnd;
    return result;
}

bool isOwnKeymap(std::string_view text) { return text.find(ownName) != std::string_view::npos; }

void writeKeymap(const KeymapTemplate& keymap, std::span<const xkb_keysym_t> levels,
                 std::string& out) {
    out.clear();
    const std::string_view layout = keymap.layout;
    bool anyBound = false;
    out.append(layout.substr(0, keymap.keycodesEnd));
    for (std::size_t i = 0; i < keymap.spares.size(); ++i) {
        if (!isBound(levels, i)) continue;
        anyBound = true;
        if (keymap.spares[i].named) continue;
        out += "\t<";
        out += keymap.spares[i].name;
        out += "> = ";
        appendNumber(out, keymap.spares[i].code);
        out += ";\n";
    }
    out.append(layout.substr(keymap.keycodesEnd, keymap.typesEnd - keymap.keycodesEnd));
    if (anyBound) {
        out += "\ttype \"";
        out += shiftType;
        out += "\" {\n\t\tmodifiers= Shift;\n\t\tmap[Shift]= 2;\n"
               "\t\tlevel_name[1]= \"Base\";\n\t\tlevel_name[2]= \"Shift\";\n\t};\n";
    }
    // The symbols section, less the statements of the spares now bound.
    std::size_t copied = keymap.typesEnd;
    for (std::size_t i = 0; i < keymap.spares.size(); ++i) {
        const SpareKey& spare = keymap.spares[i];
        if (!isBound(levels, i) || spare.statementEnd <= spare.statementAt) continue;
        out.append(layout.substr(copied, spare.statementAt - copied));
        copied = spare.statementEnd;
    }
    out.append(layout.substr(copied, keymap.symbolsEnd - copied));
    for (std::size_t i = 0; i < keymap.spares.size(); ++i) {
        if (!isBound(levels, i)) continue;
        out += "\tkey <";
        out += keymap.spares[i].name;
        out += "> { type= \"";
        out += shiftType;
        out += "\", symbols[1]= [ ";
        appendKeysym(out, levels[2 * i]);
        out += ", ";
        appendKeysym(out, levels[2 * i + 1]);
        out += " ] };\n";
    }
    out.append(layout.substr(keymap.symbolsEnd));
}

} // namespace kestrum::wayland
