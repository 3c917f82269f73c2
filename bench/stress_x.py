"""Helpers of bench/stress.

  stress_x.py click WINDOW COMMANDS --at X,Y,EXPECT [--at ...] --count N --every SECONDS
      Clicks inside the X window WINDOW, COUNT times, EVERY seconds apart, at
      the --at points in turn, each time timing how long until the meter has
      printed one more command into the file COMMANDS; it must be that
      point's EXPECT. Prints
      "clicks=N answered=N max_ms=F median_ms=F over_100ms=N".

  stress_x.py garbage FILE [--seed N] [--lines N]
      Writes a replay file of bad lines mixed with valid ones: random bytes,
      NULs, invalid UTF-8, 100 kB lines, overflowing numbers.
"""

import argparse
import os
import random
import statistics
import sys
import time


def line_count(path):
    try:
        with open(path, "rb") as f:
            return f.read().count(b"\n")
    except FileNotFoundError:
        return 0


def last_line(path):
    with open(path, "rb") as f:
        lines = f.read().splitlines()
    return lines[-1].decode("latin-1") if lines else ""


def click(args):
    from Xlib import X, display
    from Xlib.ext import xtest

    d = display.Display()
    window = d.create_resource_object("window", int(args.window, 0))
    points = []
    for at in args.at:
        x, y, expect = at.split(",", 2)
        points.append((int(x), int(y), expect))
    latencies = []
    answered = 0
    for i in range(args.count):
        started = time.monotonic()
        before = line_count(args.commands)
        # Where the window is now, in root coordinates.
        x, y, want = points[i % len(points)]
        point = d.screen().root.translate_coords(window, x, y)
        xtest.fake_input(d, X.MotionNotify, x=point.x, y=point.y)
        xtest.fake_input(d, X.ButtonPress, 1)
        xtest.fake_input(d, X.ButtonRelease, 1)
        d.sync()
        sent = time.monotonic()
        deadline = sent + 5.0
        while line_count(args.commands) <= before and time.monotonic() < deadline:
            time.sleep(0.001)
        if line_count(args.commands) > before:
            latencies.append((time.monotonic() - sent) * 1000.0)
            got = last_line(args.commands)
            if got == want:
                answered += 1
            else:
                print(f"click {i}: the meter got '{got}', expected '{want}'", file=sys.stderr)
        else:
            print(f"click {i}: no command at the meter within 5 s", file=sys.stderr)
        rest = args.every - (time.monotonic() - started)
        if rest > 0:
            time.sleep(rest)
    worst = max(latencies) if latencies else float("nan")
    median = statistics.median(latencies) if latencies else float("nan")
    over = sum(1 for ms in latencies if ms > 100.0) + (args.count - len(latencies))
    print(f"clicks={args.count} answered={answered} max_ms={worst:.1f} median_ms={median:.1f} over_100ms={over}")
    return 0 if answered == args.count and over == 0 else 1


def garbage(args):
    rng = random.Random(args.seed)

    def valid():
        return b" %.1f  dBm %4d" % (rng.uniform(-90, -10), rng.randint(10, 9999))

    makers = [
        valid,
        lambda: bytes(rng.randrange(256) for _ in range(rng.randint(1, 200))).replace(b"\n", b" "),
        lambda: b"\0" * rng.randint(1, 50),
        lambda: b" -4\0" + b"0.5  dBm\0 123",
        lambda: b"\xff\xfe\xc3\x28 -40.0  dBm \xe2\x82 12",
        lambda: b"\xed\xa0\x80\xf8\x88\x80\x80\x80 dBm",
        lambda: b" " + b"9" * 100_000 + b"  dBm 1234",
        lambda: bytes(rng.choice(b"0123456789.-+eE ") for _ in range(100_000)),
        lambda: b" 1e999  dBm 9999",
        lambda: b" -99999999999999999999999999999999999999.9  dBm99E9",
        lambda: b" 3.4e38  dBm 1.8e308uVpp",
        lambda: b" -40.0  dBm" + b"9" * 400 + b"uVpp",
        lambda: b"  dBm",
        lambda: b"",
    ]
    with open(args.file, "wb") as f:
        for _ in range(args.lines):
            maker = rng.choice(makers) if rng.random() < 0.7 else valid
            f.write(maker() + b"\n")
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="what", required=True)
    c = sub.add_parser("click")
    c.add_argument("window")
    c.add_argument("commands")
    c.add_argument("--at", action="append", required=True)
    c.add_argument("--count", type=int, default=10)
    c.add_argument("--every", type=float, default=1.0)
    g = sub.add_parser("garbage")
    g.add_argument("file")
    g.add_argument("--seed", type=int, default=1)
    g.add_argument("--lines", type=int, default=2000)
    args = parser.parse_args(argv[1:])
    return click(args) if args.what == "click" else garbage(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
