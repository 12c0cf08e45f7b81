// Text: each character the layout has is typed by its keys; the others go
// through the agent's input method or the clipboard, with every character
// after them that the layout lacks too, so that a run of them costs one
// commit or one paste. The text is known whole before its first key event
// (prepareText); each event's characters are found in it where the last
// one ended.
#include "platform/gnome/gnome.h"
#include "platform/linux/characters.h"
#include "platform/linux/layout_places.h"
#include "platform/linux/paste_plan.h"

#include <string>

namespace kestrum::gnome {
namespace {

struct Text {
    std::u16string units;
    std::size_t cursor = 0;   // where the next event's characters are looked for
    std::size_t pastedTo = 0; // the characters before it have been pasted
    bool withoutInputMethod = false;
};

Text& text() {
    static Text current;
    return current;
}

bool onLayout(char32_t point, void*) { return strokeOf(point).has_value(); }

bool isKeyTyped(char16_t unit) { return unit == u'\n' || unit == u'\r' || unit == u'\t'; }

// Where the event's units begin in the text: at the cursor, past the line
// breaks and tabs that their own keys typed; npos when they are not there.
std::size_t locate(std::u16string_view units) {
    const Text& t = text();
    const std::u16string_view all = t.units;
    for (std::size_t at = t.cursor; at <= all.size(); ++at) {
        if (all.substr(at, units.size()) == units) return at;
        if (at == all.size() || !isKeyTyped(all[at])) break;
    }
    return std::u16string_view::npos;
}

bool strikeAll(std::u16string_view units) {
    bool typed = unlockCapsForText();
    linuxdesk::forEachCodePoint(units.data(), units.size(), [&typed](char32_t point) {
        if (!typed) return;
        const std::optional<KeyStroke> stroke = strokeOf(point);
        typed = stroke && strike(*stroke);
    });
    return typed;
}

// What the layout lacks: through the agent's input method where IBus runs,
// else pasted; pasted as well where IBus gave the engine no text field (an
// application that does not use it), for the rest of the text.
bool typeLacking(const std::string& utf8) {
    Text& t = text();
    if (!t.withoutInputMethod && inputMethodRuns()) {
        if (commitText(utf8)) return true;
        t.withoutInputMethod = true;
    }
    return pasteText(utf8);
}

} // namespace

// A text with characters for the agent's engine has the engine take its keys
// from the first: keys that went through the user's engine before the
// switch could reach the application after the engine's commit.
void prepareText(const char16_t* units, std::size_t count) {
    Text& t = text();
    t.units.assign(units, count);
    t.cursor = 0;
    t.pastedTo = 0;
    t.withoutInputMethod = false;
    startText();
    if (!linuxdesk::allOnLayout(t.units, onLayout, nullptr) && inputMethodRuns()) {
        t.withoutInputMethod = !engageInputMethod();
    }
}

bool typeCharacters(const char16_t* units, std::size_t count) {
    const bool typed = typeInText(units, count);
    // A locked Caps Lock comes back once the whole text is typed.
    if (!typed || text().cursor >= text().units.size()) relockCaps();
    return typed;
}

bool typeInText(const char16_t* units, std::size_t count) {
    Text& t = text();
    const std::u16string_view piece(units, count);
    const std::size_t at = locate(piece);
    if (at == std::u16string_view::npos) {
        // Not part of the prepared text: typed on its own.
        if (linuxdesk::allOnLayout(piece, onLayout, nullptr)) return strikeAll(piece);
        return typeLacking(linuxdesk::utf8Of(piece));
    }
    const std::size_t end = at + count;
    t.cursor = end;
    if (end <= t.pastedTo) return true; // pasted with an earlier character
    const std::size_t from = std::max(at, t.pastedTo);
    const std::u16string_view rest = std::u16string_view(t.units).substr(from, end - from);
    if (linuxdesk::allOnLayout(rest, onLayout, nullptr)) return strikeAll(rest);
    const std::size_t runEnd = linuxdesk::pasteRunEnd(t.units, from, end, onLayout, nullptr);
    if (!typeLacking(linuxdesk::utf8Of(std::u16string_view(t.units).substr(from, runEnd - from)))) {
        return false;
    }
    t.pastedTo = runEnd;
    return true;
}

} // namespace kestrum::gnome
