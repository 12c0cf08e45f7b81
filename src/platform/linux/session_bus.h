// What the desktops reached over the session bus share (GNOME's remote
// desktop, KWin's emulated-input interface): GLib kept off standard error,
// and the bus looked for only where the session names one. Both backends
// are in one program and both may be asked during the automatic choice,
// while GLib takes its log writer once per process (a second one aborts).
#pragma once

#include <gio/gio.h>

#include <string>

namespace kestrum::linuxdesk {

// The message of a GLib error, which it frees; "unknown error" for none.
std::string messageOf(GError* error);

// GLib's log and its print handlers write nothing; with KESTRUM_DEBUG=1
// each message becomes an explanation. Safe to call any number of times.
void quietGLib();

// A session bus named by DBUS_SESSION_BUS_ADDRESS or found at its usual
// place, XDG_RUNTIME_DIR/bus. GLib would otherwise launch a bus of its own
// for an X display.
bool sessionBusNamed();

// A connection of the caller's own to that bus. A bus that takes the
// connection but does not answer (its daemon stopped, or hung) is waited
// for as long as a display or a compositor is, and then counts as no bus,
// so that status answers and serve says "ready"; its set-up goes on, and
// is looked at again, without waiting, each time the bus is wanted. Null,
// said why, until a connection is there. Only one set-up is under way at a
// time, whoever asks.
GDBusConnection* openSessionBus();

} // namespace kestrum::linuxdesk
