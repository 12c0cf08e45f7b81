// A text, character by character: what the layout has goes by its keys,
// anything else by a paste. One paste carries the whole run of characters
// the layout lacks from there on, so that a line of another script costs
// one paste rather than one per character; the characters of the run that
// come after are already typed when their turn comes. The text is kept from
// its start so that each character's place in it is known: line breaks and
// tabs come in between as their own keys.
#include "platform/kde/devices.h"
#include "platform/kde/kde.h"
#include "platform/linux/characters.h"
#include "platform/linux/paste_plan.h"

#include <algorithm>
#include <string>

namespace kestrum::kde {
namespace {

TextProgress& text() {
    static TextProgress current;
    return current;
}

// Control characters travel through no clipboard: one without a key of its
// own cannot be typed.
bool isControl(char32_t point) {
    return point < 0x20 || (point >= 0x7F && point < 0xA0);
}

// Where a paste's run stops: at a character of the layout, or at one that
// cannot be pasted, which is then typed (or refused) on its own.
bool endsRun(char32_t point, void*) { return isControl(point) || onLayout(point); }

bool layoutHas(char32_t point, void*) { return onLayout(point); }

// Control characters are all in the Basic Multilingual Plane: a unit of a
// surrogate pair is never one.
bool pastable(std::u16string_view units) {
    return std::none_of(units.begin(), units.end(), [](char16_t unit) { return isControl(unit); });
}

// Types units [from, to) of the text, and by a paste the run after them.
bool typeSpan(std::size_t from, std::size_t to) {
    TextProgress& t = text();
    const std::u16string_view span(t.units.data() + from, to - from);
    if (span.empty()) return true;
    if (linuxdesk::allOnLayout(span, layoutHas, nullptr)) {
        settlePaste();
        return typeOnLayout(span);
    }
    if (!pastable(span)) return false;
    // A run may take in a few layout characters between two it lacks, and
    // must stop short of a control character among them.
    std::size_t end = linuxdesk::pasteRunEnd(t.units, from, to, endsRun, nullptr);
    end = std::find_if(t.units.begin() + static_cast<std::ptrdiff_t>(to),
                       t.units.begin() + static_cast<std::ptrdiff_t>(end),
                       [](char16_t unit) { return isControl(unit); }) -
          t.units.begin();
    if (!pasteText(linuxdesk::utf8Of(std::u16string_view(t.units.data() + from, end - from)))) {
        return false;
    }
    t.typedTo = std::max(t.typedTo, end);
    return true;
}

} // namespace

Span placeInText(TextProgress& text, std::u16string_view piece) {
    std::size_t at = text.units.find(piece, text.cursor);
    if (at == std::u16string::npos) {
        text = TextProgress{std::u16string(piece)};
        at = 0;
    }
    text.cursor = at + piece.size();
    return {std::max(at, std::min(text.typedTo, text.cursor)), text.cursor};
}

void startText(const char16_t* units, std::size_t count) {
    text() = TextProgress{std::u16string(units, count)};
    beginText();
}

bool typeCharacters(const char16_t* units, std::size_t count) {
    const Span span = placeInText(text(), std::u16string_view(units, count));
    return typeSpan(span.from, span.to);
}

// The Caps Lock goes back on before the reply says the text is typed.
void finishText() {
    if (endText()) devices().settle();
    putClipboardBack();
}

} // namespace kestrum::kde
