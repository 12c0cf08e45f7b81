#!/usr/bin/python3
# A Qt text edit running natively on Wayland, the tests' own: it fills its
# screen, and reports on standard output, one JSON object a line, when it
# has the keyboard focus and what its text is after every change. Commands
# on standard input, one a line: "copy TEXT" puts TEXT on the clipboard (as
# a user copying), "select TEXT" makes TEXT the primary selection,
# "clipboard" and "primary" report the text the selections hold, "formats"
# the formats each offers, "forget" empties both selections, "selection" the
# text selected in the edit, "clear" empties the edit, "stall SECONDS" holds
# up the main loop, as a busy application would.
import json
import sys
import time

from PyQt5.QtCore import QSocketNotifier, Qt
from PyQt5.QtGui import QClipboard
from PyQt5.QtWidgets import QApplication, QTextEdit


def say(**fields):
    print(json.dumps(fields, ensure_ascii=False), flush=True)


class Edit(QTextEdit):
    def focusInEvent(self, event):
        super().focusInEvent(event)
        say(focus=True)

    def mousePressEvent(self, event):
        say(press=[event.x(), event.y()], button=int(event.button()))
        super().mousePressEvent(event)

    def mouseDoubleClickEvent(self, event):
        say(double=[event.x(), event.y()])
        super().mouseDoubleClickEvent(event)

    def wheelEvent(self, event):
        delta = event.angleDelta()
        say(wheel=[delta.x(), delta.y()])
        super().wheelEvent(event)


app = QApplication(sys.argv)
edit = Edit()
edit.setAcceptRichText(False)
edit.textChanged.connect(lambda: say(text=edit.toPlainText()))
clipboard = app.clipboard()


def command():
    line = sys.stdin.readline()
    if not line:
        app.quit()
        return
    verb, _, rest = line.rstrip("\n").partition(" ")
    if verb == "copy":
        clipboard.setText(json.loads(rest), QClipboard.Clipboard)
        say(copied=True)
    elif verb == "select":
        clipboard.setText(json.loads(rest), QClipboard.Selection)
        say(selected=True)
    elif verb == "clipboard":
        say(clipboard=clipboard.text(QClipboard.Clipboard))
    elif verb == "primary":
        say(primary=clipboard.text(QClipboard.Selection))
    elif verb == "forget":
        # Qt clears only a selection it owns.
        for mode in (QClipboard.Clipboard, QClipboard.Selection):
            clipboard.setText("", mode)
            clipboard.clear(mode)
        say(forgotten=True)
    elif verb == "formats":
        say(formats=[clipboard.mimeData(mode).formats()
                     for mode in (QClipboard.Clipboard, QClipboard.Selection)])
    elif verb == "selection":
        say(selection=edit.textCursor().selectedText())
    elif verb == "stall":
        say(stalling=True)
        time.sleep(float(rest))
    elif verb == "clear":
        edit.clear()
        say(cleared=True)


notifier = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read)
notifier.activated.connect(command)
edit.showFullScreen()
sys.exit(app.exec_())
