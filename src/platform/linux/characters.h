// Characters as both Linux desktops see them: the core hands a text over as
// UTF-16 units, a keymap lists keysyms. A level of a layout types a
// character when the keysym it carries stands for it, under its Unicode
// name (U0444) or under an older one (Cyrillic_ef, EuroSign, Greek_alpha):
// xkbcommon's mapping knows both. Keypad keysyms never stand for a
// character: what they type depends on Num Lock, and applications take them
// for the keypad.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrum::linuxdesk {

// The code point of the UTF-16 units at `at`, which moves past them; a lone
// surrogate is U+FFFD.
char32_t nextCodePoint(const char16_t* units, std::size_t count, std::size_t& at);

// The units as code points, written over `points`, whose storage is reused.
void decodeUnits(const char16_t* units, std::size_t count, std::u32string& points);

// Calls `visit` with each code point of the units, in order.
template <typename Visit>
void forEachCodePoint(const char16_t* units, std::size_t count, Visit visit) {
    for (std::size_t at = 0; at < count;) visit(nextCodePoint(units, count, at));
}

// The units as UTF-8, a lone surrogate as U+FFFD: what a clipboard or an
// input method is handed.
std::string utf8Of(std::u16string_view units);

// The keysym a borrowed key carries to type the character: the control
// characters that have keys of their own (backspace, tab, line breaks,
// escape, delete) are typed with those keys' keysyms, Latin-1 characters are
// their own keysyms, every other character is its Unicode keysym.
std::uint32_t keysymToBind(char32_t character);

// The character that a level carrying this keysym types, with every line
// break as a carriage return; 0 for a keysym that types none here (the
// keypad's, dead keys, function and modifier keys).
char32_t characterOf(std::uint32_t keysym);

// The character a level must type for this one: a line feed is typed with
// the key of the carriage return, Return.
char32_t asTyped(char32_t character);

} // namespace kestrum::linuxdesk
