#!/usr/bin/python3
# A GTK 3 text view running natively on Wayland, the tests' own, with the
# reports and commands of text_edit.py, its Qt twin: it fills its screen,
# and reports on standard output, one JSON object a line, when it has the
# keyboard focus and what its text is after every change. Commands on
# standard input, one a line: "copy TEXT" puts TEXT on the clipboard (as a
# user copying), "select TEXT" makes TEXT the primary selection, "clipboard"
# and "primary" report the text the selections hold, "formats" the formats
# each offers, "forget" empties both selections, "stall SECONDS" holds up
# the main loop, as a busy application would.
import json
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(**fields):
    print(json.dumps(fields, ensure_ascii=False), flush=True)


window = Gtk.Window()
view = Gtk.TextView()
window.add(view)
buffer = view.get_buffer()
buffer.connect("changed", lambda *_: say(text=buffer.get_text(
    buffer.get_start_iter(), buffer.get_end_iter(), True)))
window.connect("focus-in-event", lambda *_: say(focus=True) or False)
window.connect("destroy", Gtk.main_quit)
selections = [Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD), Gtk.Clipboard.get(Gdk.SELECTION_PRIMARY)]


def text_of(selection):
    return selection.wait_for_text() or ""


def formats_of(selection):
    found, targets = selection.wait_for_targets()
    return sorted(target.name() for target in targets) if found else []


def command(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    verb, _, rest = line.rstrip("\n").partition(" ")
    if verb == "copy":
        selections[0].set_text(json.loads(rest), -1)
        say(copied=True)
    elif verb == "select":
        selections[1].set_text(json.loads(rest), -1)
        say(selected=True)
    elif verb == "clipboard":
        say(clipboard=text_of(selections[0]))
    elif verb == "primary":
        say(primary=text_of(selections[1]))
    elif verb == "formats":
        say(formats=[formats_of(selection) for selection in selections])
    elif verb == "stall":
        say(stalling=True)
        time.sleep(float(rest))
    elif verb == "forget":
        # GTK clears only a selection it owns.
        for selection in selections:
            selection.set_text("", -1)
            selection.clear()
        say(forgotten=True)
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
window.fullscreen()
window.show_all()
view.grab_focus()
Gtk.main()
