#!/usr/bin/python3
"""Opening a recording to its first plot: corvanerf FILE.csv against Kst 2
(kst2 FILE.csv -y level_dbm), side by side in one run on one Xvfb display.

Both are timed the same way, from outside: from the moment the program is
started to the first screen on which its trace is drawn, found by polling the
screen for the trace's colour (corvanerf's level trace is #D02020, Kst's first
curve is antialiased pure blue). Each program runs in a configuration folder
of its own; Kst's is set to read the file as comma-separated with the header's
field names, as a user would set it once.

    bench/history_open_vs_kst.py build/corvanerf build/bench/bench_history [ROWS] [RUNS]
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display

KST_DATA = """[ASCII%20file]
Column%20Type=2
Column%20Delimiter=","
Data%20Start=1
Read%20Fields=true
Fields%20Line=0
Read%20Units=false
"""

OURS = re.compile(rb"\x20\x20\xd0")  # B, G, R of #D02020
KSTS = re.compile(rb"\xff[\x00-\x50][\x00-\x50]")  # blue, antialiased
TRACE_PIXELS = 1500
TIMEOUT_S = 120


def first_plot(command, env, pattern, screen, shot=None):
    """Seconds from the start of command to a screen with its trace; shot,
    when given, is where that screen is saved."""
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        root = screen.root
        width, height = screen.width_in_pixels, screen.height_in_pixels
        while time.monotonic() - start < TIMEOUT_S:
            image = root.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF)
            if len(pattern.findall(image.data)) >= TRACE_PIXELS:
                seen = time.monotonic() - start
                if shot:
                    subprocess.run(["import", "-display", env["DISPLAY"], "-window", "root", shot])
                return seen
            time.sleep(0.01)
        return float("nan")
    finally:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    program, bench = sys.argv[1], sys.argv[2]
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else 1_000_000
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    work = tempfile.mkdtemp(prefix="history-open-")
    try:
        recording = os.path.join(work, "recording.csv")
        subprocess.run([bench, "make", recording, str(rows)], check=True,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        print(f"{rows} rows, {os.path.getsize(recording) / 1e6:.1f} MB")
        number = 90 + os.getpid() % 100
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                try:
                    screen = display.Display(f":{number}").screen()
                    break
                except Exception:
                    time.sleep(0.05)
            ours_home = os.path.join(work, "ours")
            kst_home = os.path.join(work, "kst")
            os.makedirs(os.path.join(kst_home, "kst"))
            for name in ("data.conf", "data.ini"):
                with open(os.path.join(kst_home, "kst", name), "w") as f:
                    f.write(KST_DATA)
            base = {k: v for k, v in os.environ.items() if k != "QT_QPA_PLATFORM"}
            base["DISPLAY"] = f":{number}"
            ours_env = dict(base, XDG_CONFIG_HOME=ours_home, HOME=ours_home)
            kst_env = dict(base, XDG_CONFIG_HOME=kst_home, HOME=kst_home)
            results = {"corvanerf": [], "kst2": []}
            shots = os.environ.get("HISTORY_OPEN_SHOTS")
            for run in range(runs):
                shot = shots and os.path.join(shots, f"corvanerf-{run}.png")
                results["corvanerf"].append(first_plot([program, recording], ours_env, OURS, screen, shot))
                time.sleep(0.5)
                shot = shots and os.path.join(shots, f"kst2-{run}.png")
                results["kst2"].append(
                    first_plot(["kst2", recording, "-y", "level_dbm"], kst_env, KSTS, screen, shot))
                time.sleep(0.5)
            for name, times in results.items():
                shown = ", ".join(f"{t:.2f}" for t in times)
                print(f"{name}: first plot after {statistics.median(times):.2f} s (median of {shown})")
        finally:
            xvfb.terminate()
            xvfb.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
