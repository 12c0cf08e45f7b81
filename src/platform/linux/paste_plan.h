// Typing what a layout lacks through the clipboard, without the transport:
// which characters go together into one paste, which keys ask an
// application to paste, how the agent sees that it did, and what of the
// user's clipboard is kept to be put back. A backend supplies the clipboard
// (a compositor's remote-desktop session, a data-control device) and the
// key presses; the choices are made here, the same for every desktop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum::linuxdesk {

// --- which characters one paste carries ---

// Where the paste that must type units [from, to) of the text ends: at `to`
// at least, and on over every following code point the layout lacks, up to
// the first one it has, a line break or a tab (those are typed by their
// keys) or the end. One paste then types a whole run of such characters,
// and the characters of the run that come later are already there. A
// stretch of at most `pasteMergeGap` layout characters between two runs
// goes into the paste too: a paste costs about as long as typing that many
// characters, so a text that mixes the two (a word in another script, an
// emoji between words) costs one paste rather than one per run.
// `onLayout` tells whether the layout types a code point by its keys.
inline constexpr std::size_t pasteMergeGap = 16;
std::size_t pasteRunEnd(std::u16string_view text, std::size_t from, std::size_t to,
                        bool (*onLayout)(char32_t point, void* context), void* context);

// True when every code point of the units is typed by the layout's keys.
bool allOnLayout(std::u16string_view units, bool (*onLayout)(char32_t point, void* context),
                 void* context);

// --- which keys ask for the paste ---

// A chord: keys by evdev code, pressed in order and released in reverse.
struct Chord {
    std::uint16_t keys[3] = {};
    std::size_t count = 0;
};

// The chords to try, in order, until one makes the focused application ask
// for the clipboard's data: Control+Shift+V first, a terminal's paste,
// which a GTK text field ignores; then Control+V, reached only where the
// first brought no request, since a terminal takes it for the byte 0x16.
// Shift+Insert is never pressed: a terminal pastes the primary selection
// on it, which the agent does not set. The Paste key is left out as well:
// GTK 3 ignores it, and every chord ignored costs a wait.
std::span<const Chord> pasteChords();

// Where the transport sets the primary selection as well as the clipboard,
// Shift+Insert comes first: text fields (GTK, Qt) paste the clipboard on it
// and terminals (foot, xterm) the primary selection, so with both holding
// the text it pastes in either at the first try. The chords above follow,
// for applications that do not know it.
std::span<const Chord> pasteChordsWithPrimary();

// Which chord to try first for the next paste of the same text: the one that
// worked for its last paste, when there was one (the focus does not move
// within a text), else the first of pasteChords. The chords are tried from
// there, then from the start.
std::size_t firstChordToTry(std::optional<std::size_t> workedLast);

// How long to wait after a chord for the application's request before the
// next chord is tried, in seconds; and how long a started transfer may take.
inline constexpr double pasteRequestWait = 0.25;
inline constexpr double pasteTransferWait = 2.0;

// --- the clipboard's formats ---

// The formats under which pasted text is offered: every name by which
// Wayland and X clients ask for UTF-8 text.
std::span<const std::string_view> textFormats();

// --- the user's clipboard, kept to be put back ---

struct SavedFormat {
    std::string mimeType;
    std::string data;
};

struct SavedClipboard {
    bool held = false; // something was saved (possibly an empty clipboard)
    std::vector<SavedFormat> formats;
};

// The most of the user's clipboard the agent keeps, in all its formats
// together; a clipboard larger than that is not saved, and an explanation
// says it will not come back.
inline constexpr std::size_t savedClipboardLimit = 64u << 20;
// How long reading one format of the user's clipboard may take, in seconds:
// a toolkit answers in its main loop, which a busy machine may hold up for
// more than a second.
inline constexpr double savedFormatWait = 3.0;

// The formats worth reading back: every format the owner offers, except the
// X selection targets that are requests rather than data (TARGETS,
// TIMESTAMP, MULTIPLE, SAVE_TARGETS, DELETE) and repeats.
std::vector<std::string> formatsToSave(std::span<const std::string> offered);

} // namespace kestrum::linuxdesk
