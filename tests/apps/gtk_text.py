"""A GTK 3 text view that appends every text inserted into it to a file.

Usage: gtk_text.py OUTPUT WINDOW_ID_FILE [SLOW_SECONDS]

Once its window is on the screen it writes the window's id to WINDOW_ID_FILE
(0 on Wayland, where windows have no such id).
With SLOW_SECONDS, its key handler sleeps that long before each key is
handled, as a busy application would.
"""
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

output, id_file = sys.argv[1], sys.argv[2]
slow = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0

received = open(output, "ab", buffering=0)
window = Gtk.Window()
window.set_default_size(400, 300)
view = Gtk.TextView()
window.add(view)
view.get_buffer().connect(
    "insert-text", lambda buffer, where, chars, length: received.write(chars.encode("utf-8")))
if slow > 0:
    view.connect("key-press-event", lambda widget, event: time.sleep(slow) or False)
window.connect("destroy", Gtk.main_quit)


def report(*_):
    gdk_window = window.get_window()
    xid = gdk_window.get_xid() if hasattr(gdk_window, "get_xid") else 0
    with open(id_file + ".part", "w") as f:
        f.write(str(xid))
    os.rename(id_file + ".part", id_file)


window.connect("map-event", report)
window.show_all()
view.grab_focus()
Gtk.main()
