"""A Qt 5 text edit that appends every text inserted into it to a file.

Usage: qt_text.py OUTPUT READY_FILE

Once its window is shown it writes 0 to READY_FILE. Run with
QT_QPA_PLATFORM=wayland it is a native Wayland client.
"""
import os
import sys

from PyQt5.QtCore import QTimer
from PyQt5.QtWidgets import QApplication, QTextEdit

output, ready_file = sys.argv[1], sys.argv[2]
received = open(output, "ab", buffering=0)

app = QApplication(sys.argv)
edit = QTextEdit()
edit.resize(400, 300)


# The document tells of every change, counted in UTF-16 units as Qt counts;
# a line break is a new block, which its plain text shows as a line feed.
def changed(position, removed, added):
    if added > 0:
        units = edit.toPlainText().encode("utf-16-le")[2 * position:2 * (position + added)]
        received.write(units.decode("utf-16-le").encode("utf-8"))


edit.document().contentsChange.connect(changed)
edit.show()
edit.setFocus()


def report():
    with open(ready_file + ".part", "w") as f:
        f.write("0")
    os.rename(ready_file + ".part", ready_file)


QTimer.singleShot(200, report)
sys.exit(app.exec_())
