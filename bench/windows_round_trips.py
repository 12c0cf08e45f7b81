#!/usr/bin/env python3
"""Round trips of `kestrum serve` under Wine against the native Linux agent.

Each agent is started through pipes as a parent starts it, and answers, in
lockstep, N lines of each kind: a ping (the protocol alone), a move to
alternating points, and a one-character text (which ends with the agent's
3 ms pause). The agents take turns within each round, the one going first
alternating, so that a slow spell of the machine falls on both alike.
Reports the median and the 90th percentile of each, in milliseconds, and
the time from spawn to "ready".

  windows_round_trips.py LINES ROUNDS -- NATIVE... -- WINDOWS...
"""
import os
import statistics
import subprocess
import sys
import time

COMMANDS = {
    "ping": lambda i: b'{"op":"ping"}\n',
    "move": lambda i: b'{"op":"move","x":%d,"y":%d}\n' % (300 + i % 2 * 400, 200 + i % 2 * 300),
    "text": lambda i: b'{"op":"text","s":"a"}\n',
}


def start(command):
    began = time.perf_counter()
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, bufsize=0)
    ready = child.stdout.readline()
    if ready != b"ready\n":
        sys.exit("%s did not start: %r" % (command[0], ready))
    return child, time.perf_counter() - began


def round_trips(child, kind, lines):
    times = []
    for i in range(lines):
        line = COMMANDS[kind](i)
        began = time.perf_counter()
        child.stdin.write(line)
        reply = child.stdout.readline()
        times.append(time.perf_counter() - began)
        if reply != b"ok\n":
            sys.exit("%s answered %r to %r" % (kind, reply, line))
    return times


def main():
    lines, rounds = int(sys.argv[1]), int(sys.argv[2])
    rest = sys.argv[3:]
    split = rest.index("--", 1)
    agents = {"native": rest[1:split], "wine": rest[split + 1:]}
    samples = {(name, kind): [] for name in agents for kind in COMMANDS}
    starts = {name: [] for name in agents}
    for r in range(rounds):
        order = list(agents) if r % 2 == 0 else list(reversed(agents))
        for name in order:
            child, started = start(agents[name])
            starts[name].append(started)
            for kind in COMMANDS:
                samples[(name, kind)].extend(round_trips(child, kind, lines))
            child.stdin.close()
            child.wait()
    print("round trips in ms, %d lines of each kind x %d rounds (median / 90th percentile):"
          % (lines, rounds))
    for kind in COMMANDS:
        row = []
        for name in agents:
            values = sorted(samples[(name, kind)])
            row.append("%s %.3f / %.3f" % (name, statistics.median(values) * 1e3,
                                          values[int(len(values) * 0.9)] * 1e3))
        native = statistics.median(samples[("native", kind)])
        wine = statistics.median(samples[("wine", kind)])
        print("  %-5s %s, wine/native %.2f" % (kind, ", ".join(row), wine / native))
    print("spawn to ready in ms (median): native %.1f, wine %.1f"
          % (statistics.median(starts["native"]) * 1e3, statistics.median(starts["wine"]) * 1e3))


if __name__ == "__main__":
    main()
