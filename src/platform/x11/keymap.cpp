// The server's keymap as XKB describes it, kept in one copy: fetched when
// first asked for and again after another client changed it. The agent's own
// changes are made in the copy and sent from it, so that they never cost a
// fetch; the notices they cause are told from other clients' by the serial
// of the request.
#include "platform/posix/posix.h"
#include "platform/x11/x11.h"

#include <deque>

namespace kestrum::x11 {
namespace {

struct Copy {
    XkbDescPtr desc = nullptr;
    bool stale = false;
    unsigned generation = 0; // counts the copies fetched
    // The serials of our own recent changes. The server reports each change
    // once per keyboard device, all with the serial of the request.
    std::deque<unsigned long> ownChanges;
};

Copy& copy() {
    static Copy state;
    return state;
}

void release(Copy& c) {
    if (c.desc) XkbFreeKeyboard(c.desc, XkbAllComponentsMask, True);
    c.desc = nullptr;
}

void load(Display* d) {
    Copy& c = copy();
    release(c);
    c.stale = false;
    c.desc = XkbGetMap(d, XkbAllMapComponentsMask, XkbUseCoreKbd);
    if (!c.desc) return;
    if (XkbGetNames(d, XkbKeyNamesMask, c.desc) != Success) {
        release(c);
        return;
    }
    ++c.generation;
    noteKeymapFetched(*c.desc);
}

// A notice of a keymap change, with the serial of the request that made it;
// none for other events.
std::optional<unsigned long> changeNotice(const XEvent& event) {
    if (event.type == MappingNotify) {
        if (event.xmapping.request != MappingKeyboard) return std::nullopt;
        return event.xany.serial;
    }
    if (event.type != xkbEventBase() || xkbEventBase() < 0) return std::nullopt;
    const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
    if (xkb.any.xkb_type == XkbNewKeyboardNotify) return 0; // never one of ours
    if (xkb.any.xkb_type != XkbMapNotify) return std::nullopt;
    return xkb.any.serial;
}

void noteOwnChange(unsigned long serial) {
    Copy& c = copy();
    c.ownChanges.push_back(serial);
    if (c.ownChanges.size() > 64) c.ownChanges.pop_front();
}

} // namespace

XkbDescPtr keymap(Display* d) {
    noteMappingChanges(d);
    Copy& c = copy();
    if (!c.desc || c.stale) load(d);
    return c.desc;
}

unsigned keymapGeneration() { return copy().generation; }

void forgetKeymap() {
    Copy& c = copy();
    release(c);
    c.ownChanges.clear();
}

void noteMappingChanges(Display* d) {
    Copy& c = copy();
    while (XEventsQueued(d, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (noteAnswer(d, event, posix::monotonicNow())) continue;
        const std::optional<unsigned long> serial = changeNotice(event);
        if (!serial) continue;
        bool own = false;
        for (const unsigned long mine : c.ownChanges) own = own || (*serial != 0 && mine == *serial);
        if (!own) c.stale = true;
    }
}

bool sendKeys(Display* d, XkbDescPtr map, int first, int last) {
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(first);
    changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
    const unsigned long refusedBefore = refusedRequests();
    noteOwnChange(NextRequest(d));
    XkbChangeMap(d, map, &changes);
    XSync(d, False);
    if (refusedRequests() == refusedBefore) return true;
    forgetKeymap(); // fetched afresh: what the server really has
    return false;
}

} // namespace kestrum::x11
