"""A full-screen GTK 3 text view that reports what it received.

Usage: gtk_view.py LOG [MONITOR]

Every event the window gets is appended to LOG as one JSON object per line,
before the widgets see it: "ready" once it covers the monitor (the first, or the one
numbered MONITOR from 0), with the monitor's place and size, "focus"
whenever it gets the keyboard focus, "motion", "button" (press, double, triple, release) and
"scroll" with the pointer's place on the window, "key" presses, and "text"
for every text inserted into the view.

It answers commands on its standard input, one per line, on its standard
output: "copy TEXT" puts TEXT on the clipboard ("copied"), "clipboard"
prints what the clipboard holds as a JSON string (null when it holds no
text).
"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

log = open(sys.argv[1], "a", buffering=1, encoding="utf-8")
monitor_number = int(sys.argv[2]) if len(sys.argv) > 2 else None


def record(**fields):
    log.write(json.dumps(fields, ensure_ascii=False) + "\n")


BUTTON_KINDS = {
    Gdk.EventType.BUTTON_PRESS: "press",
    Gdk.EventType._2BUTTON_PRESS: "double",
    Gdk.EventType._3BUTTON_PRESS: "triple",
    Gdk.EventType.BUTTON_RELEASE: "release",
}
DIRECTIONS = {
    Gdk.ScrollDirection.UP: "up",
    Gdk.ScrollDirection.DOWN: "down",
    Gdk.ScrollDirection.LEFT: "left",
    Gdk.ScrollDirection.RIGHT: "right",
    Gdk.ScrollDirection.SMOOTH: "smooth",
}


def captured(event, _data=None):
    try:
        note(event)
    finally:
        Gtk.main_do_event(event)


def note(event):
    kind = event.get_event_type()
    # The pointer's first place on the window comes with its entering.
    if kind in (Gdk.EventType.MOTION_NOTIFY, Gdk.EventType.ENTER_NOTIFY):
        record(kind="motion", x=event.x_root, y=event.y_root)
    elif kind in BUTTON_KINDS:
        record(kind="button", type=BUTTON_KINDS[kind], button=event.get_button()[1],
               x=event.x_root, y=event.y_root, time=event.get_time())
    elif kind == Gdk.EventType.SCROLL:
        _, dx, dy = event.get_scroll_deltas()
        discrete, direction = event.get_scroll_direction()
        record(kind="scroll", direction=DIRECTIONS[direction] if discrete else "smooth",
               dx=dx, dy=dy, x=event.x_root, y=event.y_root)
    elif kind in (Gdk.EventType.KEY_PRESS, Gdk.EventType.KEY_RELEASE):
        record(kind="key", press=kind == Gdk.EventType.KEY_PRESS,
               keyval=Gdk.keyval_name(event.keyval), code=event.hardware_keycode,
               state=int(event.state & Gtk.accelerator_get_default_mod_mask()))


window = Gtk.Window()
window.add_events(Gdk.EventMask.POINTER_MOTION_MASK | Gdk.EventMask.SCROLL_MASK
                  | Gdk.EventMask.SMOOTH_SCROLL_MASK)
# Every event is recorded before GTK hands it to a widget.
Gdk.event_handler_set(captured, None)
view = Gtk.TextView()
window.add(view)
view.get_buffer().connect(
    "insert-text", lambda _buffer, _where, chars, _length: record(kind="text", s=chars))
window.connect("destroy", Gtk.main_quit)
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
announced = False


frames_at_full_size = 0


def own_monitor():
    display = window.get_display()
    if monitor_number is None:
        return display.get_monitor_at_window(window.get_window())
    return display.get_monitor(monitor_number)


def painted(_clock):
    """Ready two frames after it went full screen: the compositor then
    places input by the full-screen surface."""
    global announced, frames_at_full_size
    frames_at_full_size += 1
    if frames_at_full_size == 2 and not announced:
        announced = True
        place = own_monitor().get_geometry()
        record(kind="ready", x=place.x, y=place.y, width=place.width, height=place.height)


def configured(_window, event):
    global frames_at_full_size
    monitor = own_monitor().get_geometry()
    full = window.get_window().get_state() & Gdk.WindowState.FULLSCREEN
    if full and (event.width, event.height) == (monitor.width, monitor.height):
        if frames_at_full_size == 0:
            window.get_frame_clock().connect("after-paint", painted)
            window.queue_draw()
    return False


def focused(*_):
    record(kind="focus")
    return False


def answer(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def command(source, _condition):
    line = source.readline()
    if not line:
        Gtk.main_quit()
        return False
    line = line.rstrip("\n")
    if line.startswith("copy "):
        clipboard.set_text(line[5:], -1)
        clipboard.store()
        answer("copied")
    elif line == "clipboard":
        clipboard.request_text(lambda _c, text: answer(json.dumps(text, ensure_ascii=False)))
    return True


window.connect("configure-event", configured)
window.connect("focus-in-event", focused)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
if monitor_number is None:
    window.fullscreen()
else:
    window.fullscreen_on_monitor(window.get_screen(), monitor_number)
window.show_all()
view.grab_focus()
Gtk.main()
