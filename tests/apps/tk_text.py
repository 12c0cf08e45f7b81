"""A Tk text widget that appends every text inserted into it to a file.

Usage: tk_text.py OUTPUT WINDOW_ID_FILE [SLOW_SECONDS]

Once its window is on the screen it writes the window's id to WINDOW_ID_FILE.
With SLOW_SECONDS, its key handler sleeps that long before each key is
handled, as a busy application would.
"""
import sys
import time
import tkinter

output, id_file = sys.argv[1], sys.argv[2]
slow = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0

root = tkinter.Tk()
text = tkinter.Text(root, name="t", width=40, height=10)
text.pack()
received = open(output, "ab", buffering=0)
root.createcommand("recordInsert", lambda chars: received.write(chars.encode("utf-8")))
# Every insertion, the class bindings' included, goes through the widget
# command: it is wrapped to record what is inserted.
root.tk.eval("""
rename .t ._t
proc .t {args} {
    if {[lindex $args 0] eq "insert"} { recordInsert [lindex $args 2] }
    uplevel 1 [list ._t {*}$args]
}
""")
if slow > 0:
    text.bind("<KeyPress>", lambda event: time.sleep(slow))
text.focus_set()


def report():
    root.update_idletasks()
    with open(id_file + ".part", "w") as f:
        f.write(str(int(root.wm_frame(), 16)))
    import os
    os.rename(id_file + ".part", id_file)


root.after(50, report)
root.mainloop()
