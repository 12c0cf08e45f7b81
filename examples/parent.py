#!/usr/bin/env python3
"""A parent that drives `kestrum serve` in lockstep and checks every reply.

It moves the pointer, double-clicks, drags, scrolls, presses a shortcut and
types a line with accents and an emoji into a test window, telling on its
standard output what it did. It exits with status 1 as soon as a reply is not
"ok", or when kestrum cannot be run or ends early.

    examples/parent.py [KESTRUM] [--window X,Y,WIDTH,HEIGHT]

KESTRUM is the kestrum executable (default: $KESTRUM, else `kestrum` on the
PATH). The window is given in screen coordinates (default: $KESTRUM_WINDOW,
else 100,100,400,300); every action stays inside it. Standard library only.
"""

import argparse
import json
import os
import subprocess
import sys

CONTROL = 0x40000
COMMAND = 0x100000
KEY_A = 0  # key codes name positions on a US keyboard


class Failed(Exception):
    pass


class Agent:
    """One `kestrum serve` child: one command line out, one reply line in."""

    def __init__(self, binary):
        try:
            self.child = subprocess.Popen(
                [binary, "serve"],
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                encoding="utf-8",
                bufsize=1,  # line-buffered: every command leaves at once
            )
        except OSError as error:
            raise Failed(f"cannot run {binary}: {error}") from error
        first = self.reply()
        if first != "ready":
            raise Failed(f"expected ready, got {first!r}")

    def reply(self):
        line = self.child.stdout.readline()
        if not line:
            raise Failed("kestrum ended without replying")
        return line.rstrip("\n")

    def send(self, command):
        """Sends one command, waits for its reply and insists on "ok"."""
        line = json.dumps(command, ensure_ascii=False, separators=(",", ":"))
        try:
            self.child.stdin.write(line + "\n")
            self.child.stdin.flush()
        except OSError as error:
            raise Failed(f"cannot send {line}: {error}") from error
        answer = self.reply()
        if answer != "ok":
            raise Failed(f"{line} was answered {answer!r}")

    def stop(self):
        self.child.kill()
        self.child.wait()

    def close(self):
        """Ends serve by closing its input; it exits with status 0."""
        self.child.stdin.close()
        status = self.child.wait(timeout=10)
        if status != 0:
            raise Failed(f"kestrum exited with status {status}")


def parse_window(text):
    try:
        x, y, width, height = (int(part) for part in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"not X,Y,WIDTH,HEIGHT: {text!r}")
    if width < 200 or height < 150:
        raise argparse.ArgumentTypeError("the window must be at least 200 by 150")
    return x, y, width, height


def drive(agent, window):
    x, y, width, height = window
    centre = (x + width // 2, y + height // 2)

    agent.send({"op": "ping"})
    print("kestrum is serving")

    agent.send({"op": "move", "x": centre[0], "y": centre[1]})
    print(f"moved the pointer to {centre}")

    at = (x + 40, y + 40)
    agent.send({"op": "click", "x": at[0], "y": at[1], "count": 2})
    print(f"double-clicked at {at}")

    start, end = (x + 40, y + 60), (x + 160, y + 120)
    agent.send({"op": "drag", "x1": start[0], "y1": start[1], "x2": end[0], "y2": end[1]})
    print(f"dragged from {start} to {end}")

    agent.send({"op": "scroll", "x": centre[0], "y": centre[1], "dy": -3})
    print(f"scrolled 3 lines down at {centre}")

    # Select all: Command+A on a Mac, Control+A elsewhere.
    modifier, name = (COMMAND, "Command") if sys.platform == "darwin" else (CONTROL, "Control")
    agent.send({"op": "key", "code": KEY_A, "flags": modifier})
    print(f"pressed {name}+A")

    line = "Crème brûlée für Zoë 🍰\n"
    agent.send({"op": "text", "s": line})
    print(f"typed {line!r}")


def main():
    parser = argparse.ArgumentParser(description="Drive kestrum serve and check every reply.")
    parser.add_argument("kestrum", nargs="?", default=os.environ.get("KESTRUM", "kestrum"))
    parser.add_argument("--window", type=parse_window,
                        default=os.environ.get("KESTRUM_WINDOW", "100,100,400,300"))
    arguments = parser.parse_args()  # a default string goes through parse_window too
    try:
        agent = Agent(arguments.kestrum)
        try:
            drive(agent, arguments.window)
        except Failed:
            agent.stop()
            raise
        agent.close()
    except Failed as failure:
        print(f"failed: {failure}", file=sys.stderr)
        return 1
    print("every reply was ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
