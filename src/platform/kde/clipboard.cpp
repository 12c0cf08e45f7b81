// Characters the layout lacks, typed by a paste: through wlroots' data
// control, which KWin offers to every client, the agent takes the clipboard
// and the primary selection for a moment, presses a paste key, and knows
// that the paste happened when the focused application asks it for the
// text. Terminals paste the primary selection on some keys and the
// clipboard on others, so both hold the text.
//
// The user's selections are read before the first paste of a text and put
// back before the reply, by a keeper of their own that outlives the agent
// (keeper.cpp); where none can be started, the agent serves its copies
// itself, even while it waits for the parent's next line. The pasted text is
// also offered with the hint that tells clipboard managers to keep it out of
// their history.
#include "platform/diagnostics.h"
#include "platform/kde/kde.h"
#include "platform/linux/paste_plan.h"
#include "platform/linux/descriptors.h"
#include "platform/posix/posix.h"

#include <wayland-client.h>
#include <wlr-data-control-unstable-v1-client.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace kestrum::kde {
namespace {

using linuxdesk::SavedClipboard;

constexpr const char* managerHintType = "x-kde-passwordManagerHint";
constexpr std::string_view managerHintValue = "secret";

enum Selection : std::size_t { clipboard = 0, primary = 1 };

struct Offer {
    zwlr_data_control_offer_v1* proxy = nullptr;
    std::vector<std::string> types;
};

// One of the agent's sources: the text being pasted, or a copy of what the
// user had.
struct Source {
    zwlr_data_control_source_v1* proxy = nullptr;
    bool pasted = false;
    bool cancelled = false;
    Selection selection = clipboard;
};

struct Clipboard {
    zwlr_data_control_device_v1* device = nullptr;
    bool primaryToo = false; // the compositor lets the primary selection be set
    std::vector<std::unique_ptr<Offer>> offers;
    std::array<Offer*, 2> current{}; // what each selection offers now
    std::vector<std::unique_ptr<Source>> sources;
    std::string text; // being pasted
    // Before the first chord, a request is a clipboard manager reading
    // every new selection; after it, the first is the paste.
    // An application that asked and never began to read (its main loop stalled
    // for seconds) leaves the paste unread, which counts as not typed.
    enum class Paste { offered, chordPressed, answered, unread } paste = Paste::offered;
    double chordAt = 0;   // when the last chord was pressed
    double settledAt = 0; // when the application has surely read the text
    bool settling = false;
    // The user's selections, held from the first paste of a text on.
    std::array<SavedClipboard, 2> saved;
    bool pasting = false; // the agent's text is in the selections
};

Clipboard& state() {
    static Clipboard clipboard;
    return clipboard;
}

// --- writing to a reader ---

// Writes to a pipe non-blocking, until the deadline; true when all is
// written.
bool writeUntil(int fd, std::string_view bytes, double deadline) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) return false;
        const double left = deadline - posix::monotonicNow();
        if (left <= 0) return false;
        pollfd out{fd, POLLOUT, 0};
        if (poll(&out, 1, static_cast<int>(std::ceil(left * 1000))) <= 0) return false;
    }
    return true;
}

std::string_view savedData(const SavedClipboard& saved, std::string_view type) {
    for (const linuxdesk::SavedFormat& format : saved.formats) {
        if (format.mimeType == type) return format.data;
    }
    return {};
}

bool isTextFormat(std::string_view type) {
    const auto formats = linuxdesk::textFormats();
    return std::find(formats.begin(), formats.end(), type) != formats.end();
}

// How long an application that asked for a pasted text may take to begin
// to read it.
constexpr double beginReadingWait = 10.0;

// An application reads a pasted text in its own time (GTK in its main
// loop, iterations after its request), and reads the selection anew if it
// changes before it has read to the end. The agent knows when it has begun
// to read, once the pipe is empty, and gives it from then on five times as
// long as it took to ask, and 150 ms at least, to read the end, before it
// changes anything (settlePaste): under a load that made a test run five
// times slower, less than that let GTK lose a pasted character now and
// then. False when it did not begin to read.
bool beganReading(int fd, double reaction) {
    Clipboard& c = state();
    const double deadline = posix::monotonicNow() + beginReadingWait;
    int unread = 0;
    while (ioctl(fd, FIONREAD, &unread) == 0 && unread > 0 && posix::monotonicNow() < deadline) {
        poll(nullptr, 0, 2);
    }
    c.settledAt = posix::monotonicNow() + std::clamp(5 * reaction, 0.15, 2.0);
    c.settling = true;
    return unread == 0;
}

// --- the agent's sources ---

void send(void* data, zwlr_data_control_source_v1*, const char* type, std::int32_t fd) {
    const Source& source = *static_cast<Source*>(data);
    Clipboard& c = state();
    const double wait = linuxdesk::pasteTransferWait;
    const std::string_view wanted = type;
    if (!source.pasted) {
        writeToReader(fd, savedData(c.saved[source.selection], wanted), wait);
    } else if (wanted == managerHintType) {
        writeToReader(fd, managerHintValue, wait);
    } else if (isTextFormat(wanted)) {
        // After the paste, a request is that of a chord whose request came
        // after its wait, when the next chord had been pressed: the text
        // must not be typed twice.
        if (c.paste == Clipboard::Paste::chordPressed) {
            const bool written = writeToReader(fd, c.text, wait);
            const bool read = beganReading(fd, posix::monotonicNow() - c.chordAt);
            c.paste = written && read ? Clipboard::Paste::answered : Clipboard::Paste::unread;
        } else if (c.paste == Clipboard::Paste::offered) {
            writeToReader(fd, c.text, wait); // a clipboard manager's
        }
    }
    close(fd);
}

void cancelled(void* data, zwlr_data_control_source_v1*) {
    static_cast<Source*>(data)->cancelled = true;
}

const zwlr_data_control_source_v1_listener sourceListener{send, cancelled};

Source* makeSource(Selection selection, bool pasted) {
    Clipboard& c = state();
    zwlr_data_control_manager_v1* manager = dataControl();
    if (manager == nullptr) return nullptr;
    c.sources.reserve(c.sources.size() + 1); // no proxy made that could not be kept
    auto source = std::make_unique<Source>();
    source->proxy = zwlr_data_control_manager_v1_create_data_source(manager);
    source->pasted = pasted;
    source->selection = selection;
    zwlr_data_control_source_v1_add_listener(source->proxy, &sourceListener, source.get());
    c.sources.push_back(std::move(source));
    return c.sources.back().get();
}

void setSelection(Selection selection, Source* source) {
    Clipboard& c = state();
    zwlr_data_control_source_v1* proxy = source != nullptr ? source->proxy : nullptr;
    if (selection == clipboard) {
        zwlr_data_control_device_v1_set_selection(c.device, proxy);
    } else if (c.primaryToo) {
        zwlr_data_control_device_v1_set_primary_selection(c.device, proxy);
    }
}

// Sources the compositor replaced are gone for good.
void dropCancelled() {
    std::erase_if(state().sources, [](const std::unique_ptr<Source>& source) {
        if (!source->cancelled) return false;
        zwlr_data_control_source_v1_destroy(source->proxy);
        return true;
    });
}

// True while a copy of the user's selection that the agent set is still the
// selection: the saved data is then still the user's.
bool holdingCopy(Selection selection) {
    for (const auto& source : state().sources) {
        if (!source->pasted && !source->cancelled && source->selection == selection) return true;
    }
    return false;
}

// --- the device and what the selections offer ---

// Nothing may be thrown through libwayland: a type there is no memory for
// is left out, and an offer there is no memory for is let go at once (the
// selection it becomes then reads as empty).
void offerType(void* data, zwlr_data_control_offer_v1*, const char* type) {
    try {
        static_cast<Offer*>(data)->types.emplace_back(type);
    } catch (const std::bad_alloc&) {
    }
}

const zwlr_data_control_offer_v1_listener offerListener{offerType};

void dataOffer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
    try {
        state().offers.reserve(state().offers.size() + 1);
        auto offer = std::make_unique<Offer>();
        offer->proxy = proxy;
        zwlr_data_control_offer_v1_add_listener(proxy, &offerListener, offer.get());
        state().offers.push_back(std::move(offer));
    } catch (const std::bad_alloc&) {
        zwlr_data_control_offer_v1_destroy(proxy);
    }
}

// An offer that neither selection holds any more is destroyed; so is one
// that was made and never became a selection.
void dropUnused() {
    Clipboard& c = state();
    std::erase_if(c.offers, [&c](const std::unique_ptr<Offer>& offer) {
        if (offer.get() == c.current[clipboard] || offer.get() == c.current[primary]) return false;
        zwlr_data_control_offer_v1_destroy(offer->proxy);
        return true;
    });
}

Offer* offerOf(zwlr_data_control_offer_v1* proxy) {
    for (const auto& offer : state().offers) {
        if (offer->proxy == proxy) return offer.get();
    }
    return nullptr;
}

void selectionEvent(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
    state().current[clipboard] = offerOf(proxy);
    dropUnused();
}

void primaryEvent(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
    state().current[primary] = offerOf(proxy);
    dropUnused();
}

void finished(void*, zwlr_data_control_device_v1*) { forgetClipboard(); }

const zwlr_data_control_device_v1_listener deviceListener{dataOffer, selectionEvent, finished,
                                                          primaryEvent};

bool deviceReady() {
    Clipboard& c = state();
    if (c.device != nullptr) return true;
    zwlr_data_control_manager_v1* manager = dataControl();
    if (manager == nullptr || seat() == nullptr) {
        platform::explain("KWin offers no data control, without which the characters the layout "
                          "lacks cannot be pasted");
        return false;
    }
    c.device = zwlr_data_control_manager_v1_get_data_device(manager, seat());
    c.primaryToo = zwlr_data_control_manager_v1_get_version(manager) >=
                   ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION_SINCE_VERSION;
    zwlr_data_control_device_v1_add_listener(c.device, &deviceListener, nullptr);
    // The device tells at once what the selections hold.
    return roundTrip();
}

// --- the user's selections ---

enum class Read { complete, failed, tooLarge };

// One format of what an offer holds, read until its owner closes the pipe,
// the deadline passes or the limit would be crossed.
Read readFormat(Offer& offer, const std::string& type, std::size_t room, std::string& data) {
    int fds[2];
    if (!linuxdesk::closeOnExecPipe(fds)) return Read::failed;
    zwlr_data_control_offer_v1_receive(offer.proxy, type.c_str(), fds[1]);
    close(fds[1]);
    flush();
    const double deadline = posix::monotonicNow() + linuxdesk::savedFormatWait;
    char buffer[16384];
    Read result = Read::failed;
    for (;;) {
        const double left = deadline - posix::monotonicNow();
        pollfd in{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&in, 1, static_cast<int>(std::ceil(left * 1000))) <= 0) break;
        const ssize_t count = read(fds[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            if (count == 0) result = Read::complete;
            break;
        }
        if (static_cast<std::size_t>(count) > room - data.size()) {
            result = Read::tooLarge;
            break;
        }
        data.append(buffer, static_cast<std::size_t>(count));
    }
    close(fds[0]);
    return result;
}

// Reads every format of the selection, unless the agent's own copy of it is
// still the selection. A selection larger than the agent keeps is not saved
// at all, and goes. False when its owner did not hand a format over in
// time (its main loop stalled, on a busy machine): a paste now would lose
// what the user had, so there is none.
bool save(Selection selection) {
    Clipboard& c = state();
    if (holdingCopy(selection)) return true;
    SavedClipboard& saved = c.saved[selection];
    saved = SavedClipboard{};
    saved.held = true;
    Offer* offer = c.current[selection];
    if (offer == nullptr) return true; // an empty selection goes back empty
    std::size_t room = linuxdesk::savedClipboardLimit;
    for (const std::string& type : linuxdesk::formatsToSave(offer->types)) {
        linuxdesk::SavedFormat format{type, {}};
        const Read read = readFormat(*offer, type, room, format.data);
        if (read == Read::tooLarge) {
            platform::explain("the clipboard holds more than the agent keeps: it will not come back "
                              "after the paste");
            saved.formats.clear();
            return true;
        }
        if (read == Read::failed) {
            saved = SavedClipboard{};
            platform::explain("the selection's owner did not hand over what it holds: nothing is "
                              "pasted, so that it is not lost");
            return false;
        }
        room -= format.data.size();
        saved.formats.push_back(std::move(format));
    }
    return true;
}

// The user's selection as the agent saved it, in every format it had; an
// empty one is cleared.
void putBackSelection(Selection selection) {
    Clipboard& c = state();
    const SavedClipboard& saved = c.saved[selection];
    if (!saved.held || (selection == primary && !c.primaryToo)) return;
    Source* copy = nullptr;
    if (!saved.formats.empty()) {
        copy = makeSource(selection, false);
        if (copy == nullptr) return;
        for (const linuxdesk::SavedFormat& format : saved.formats) {
            zwlr_data_control_source_v1_offer(copy->proxy, format.mimeType.c_str());
        }
    }
    setSelection(selection, copy);
}

// --- the paste ---

Source* offerText(Selection selection) {
    Source* source = makeSource(selection, true);
    if (source == nullptr) return nullptr;
    for (const std::string_view type : linuxdesk::textFormats()) {
        zwlr_data_control_source_v1_offer(source->proxy, std::string(type).c_str());
    }
    zwlr_data_control_source_v1_offer(source->proxy, managerHintType);
    setSelection(selection, source);
    return source;
}

// Waits for the focused application to ask for the text.
bool answeredWithin(double seconds) {
    const double deadline = posix::monotonicNow() + seconds;
    while (state().paste == Clipboard::Paste::chordPressed) {
        const double left = deadline - posix::monotonicNow();
        if (left <= 0 || !dispatchFor(left)) break;
    }
    return state().paste == Clipboard::Paste::answered;
}

} // namespace

void settlePaste() {
    Clipboard& c = state();
    if (!c.settling) return;
    for (double left = c.settledAt - posix::monotonicNow(); left > 0;
         left = c.settledAt - posix::monotonicNow()) {
        if (!dispatchFor(left)) break;
    }
    c.settling = false;
}

bool pasteText(std::string_view utf8) {
    Clipboard& c = state();
    if (!deviceReady()) return false;
    settlePaste();
    if (!c.pasting && (!save(clipboard) || (c.primaryToo && !save(primary)))) return false;
    c.text.assign(utf8);
    c.paste = Clipboard::Paste::offered;
    if (offerText(clipboard) == nullptr) return false;
    if (c.primaryToo) offerText(primary);
    c.pasting = true;
    if (!roundTrip()) return false;
    dropCancelled();
    const auto chords = c.primaryToo ? linuxdesk::pasteChordsWithPrimary()
                                     : linuxdesk::pasteChords();
    for (const linuxdesk::Chord& chord : chords) {
        c.paste = Clipboard::Paste::chordPressed;
        c.chordAt = posix::monotonicNow();
        if (!pressChord(chord.keys, chord.count) || !roundTrip()) return false;
        // After the last chord the user's selections come back: an
        // application that asked only then would paste those.
        const bool last = &chord == &chords.back();
        if (answeredWithin(last ? linuxdesk::pasteTransferWait : linuxdesk::pasteRequestWait)) {
            return true;
        }
        // Another chord now could paste the text twice.
        if (c.paste == Clipboard::Paste::unread) {
            platform::explain("the focused window asked for the pasted text and did not read it");
            return false;
        }
    }
    platform::explain("no application asked for the pasted text: the focused window pastes on "
                      "none of Shift+Insert, Control+Shift+V and Control+V");
    return false;
}

// The user's selections go back to a keeper of their own (keeper.cpp);
// where none can be started, the agent serves them itself while it runs.
// Selections that were empty are cleared here.
void putClipboardBack() {
    Clipboard& c = state();
    if (!c.pasting || c.device == nullptr) return;
    settlePaste();
    c.pasting = false;
    const bool anything = !c.saved[clipboard].formats.empty() || !c.saved[primary].formats.empty();
    // Before a reply, where nothing may be thrown: without memory for the
    // agent's own copies, the selections stay as they are.
    try {
        if (!anything || !keepSelections(c.saved[clipboard], c.saved[primary])) {
            putBackSelection(clipboard);
            putBackSelection(primary);
        }
    } catch (const std::bad_alloc&) {
    }
    roundTrip();
    dropCancelled();
}

bool servingClipboard() {
    const Clipboard& c = state();
    return c.device != nullptr && !c.sources.empty();
}

void forgetClipboard() {
    Clipboard& c = state();
    // The connection is gone, and every proxy with it.
    for (const auto& offer : c.offers) zwlr_data_control_offer_v1_destroy(offer->proxy);
    for (const auto& source : c.sources) zwlr_data_control_source_v1_destroy(source->proxy);
    if (c.device != nullptr) zwlr_data_control_device_v1_destroy(c.device);
    c = Clipboard{};
}

// A reader that went away must not end the agent: SIGPIPE is held while
// writing, and the one a closed pipe raised is taken back.
bool writeToReader(int fd, std::string_view bytes, double seconds) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &pipe, &before);
    const bool pending = [&pipe] {
        sigset_t now;
        sigpending(&now);
        return sigismember(&now, SIGPIPE) == 1;
    }();
    const bool written = writeUntil(fd, bytes, posix::monotonicNow() + seconds);
    if (!pending) linuxdesk::dropPendingPipeSignal();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return written;
}

} // namespace kestrum::kde
