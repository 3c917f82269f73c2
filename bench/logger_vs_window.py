#!/usr/bin/env python3
"""The headless logger beside the window, on the same stream, in one run.

Two simulated meters send the same lines at the same rate, one to
corvanerf-logger, one to the window on an X display of its own (Xvfb), both
recording to CSV. After a warm-up, stretches with the window mapped and
unmapped (as a minimised window is) alternate, each counted from /proc for
both programs and the window's X server; the medians are compared. Then the
logger goes on alone for the memory check: its resident size after one
minute and at the end.

    bench/logger_vs_window.py [--rate 1000] [--seconds 60] [--stretches 3] [--memory-minutes 10] [--build build]

Prints one figure a line; exit 0 when no line was lost.
"""

import argparse
import csv
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf('SC_CLK_TCK')


def cpu_seconds(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_kib(pid):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    return 0


def wait_for(what, test, seconds=20):
    end = time.monotonic() + seconds
    while not test():
        if time.monotonic() > end:
            sys.exit('no %s within %d s' % (what, seconds))
        time.sleep(0.05)


def free_display():
    for n in range(90, 200):
        if not os.path.exists('/tmp/.X11-unix/X%d' % n) and not os.path.exists('/tmp/.X%d-lock' % n):
            return n
    sys.exit('no free X display')


def measure(pids, seconds):
    """CPU % of one core of each pid over seconds."""
    before = {name: cpu_seconds(pid) for name, pid in pids.items()}
    started = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - started
    return {name: 100.0 * (cpu_seconds(pid) - before[name]) / elapsed for name, pid in pids.items()}


def rows(path):
    with open(path, newline='', encoding='utf-8') as f:
        return sum(1 for _ in csv.reader(f)) - 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--rate', type=float, default=1000)
    parser.add_argument('--seconds', type=int, default=60)
    parser.add_argument('--memory-minutes', type=float, default=10)
    parser.add_argument('--stretches', type=int, default=3)
    parser.add_argument('--build', default=os.path.join(os.path.dirname(__file__), '..', 'build'))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    tmp = tempfile.mkdtemp(prefix='corvanerf-logger-bench.')
    procs = []

    def start(cmd, **kw):
        p = subprocess.Popen(cmd, **kw)
        procs.append(p)
        return p

    try:
        display = free_display()
        xvfb = start(['Xvfb', ':%d' % display, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                     stderr=subprocess.DEVNULL)
        wait_for('X server', lambda: os.path.exists('/tmp/.X11-unix/X%d' % display))
        sims = {}
        for name in ('logger', 'window'):
            sims[name] = start([os.path.join(build, 'corvanerf-metersim'), '--link', os.path.join(tmp, name + '-meter'),
                                '--rate', str(args.rate), '--seed', '5'],
                               stdout=subprocess.DEVNULL, stderr=open(os.path.join(tmp, name + '-sim.log'), 'w'))
        for name in sims:
            wait_for('simulated meter', lambda n=name: os.path.islink(os.path.join(tmp, n + '-meter')))

        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(tmp, 'config'))
        env.pop('DISPLAY', None)
        env.pop('QT_QPA_PLATFORM', None)
        logger = start([os.path.join(build, 'corvanerf-logger'), '--port', os.path.join(tmp, 'logger-meter'),
                        '--record', os.path.join(tmp, 'logger.csv'), '--frequency', '433'],
                       env=env, stderr=open(os.path.join(tmp, 'logger.log'), 'w'))

        bindir = os.path.join(tmp, 'bin')
        os.makedirs(bindir)
        shutil.copy(os.path.join(build, 'corvanerf'), bindir)
        with open(os.path.join(bindir, 'link.ini'), 'w', newline='') as f:
            f.write('[ComPort]\r\nPort=%s\r\nBaudRate=Custom\r\nCustomBaudRate=230400\r\n'
                    % os.path.join(tmp, 'window-meter'))
        wenv = dict(env, DISPLAY=':%d' % display, QT_QPA_PLATFORM='xcb')
        window = start([os.path.join(bindir, 'corvanerf'), '--connect', '--record', os.path.join(tmp, 'window.csv')],
                       env=wenv, cwd=tmp, stderr=open(os.path.join(tmp, 'window.log'), 'w'))
        wait_for('window recording', lambda: os.path.exists(os.path.join(tmp, 'window.csv')))
        time.sleep(5)  # warm-up: the canvas, the caches

        ids = subprocess.run(['xdotool', 'search', '--pid', str(window.pid), '--name', 'CorvaneRF'],
                             env=wenv, capture_output=True, text=True).stdout.split()

        def show(mapped):
            for wid in ids:
                subprocess.run(['xdotool', 'windowmap' if mapped else 'windowunmap', wid], env=wenv)
            time.sleep(2)

        # A stretch's figure moves by a tenth of a per cent between stretches:
        # mapped and unmapped alternate, and the medians are compared.
        pids = {'logger': logger.pid, 'window': window.pid, 'X': xvfb.pid}
        mapped_runs = []
        unmapped_runs = []
        for stretch in range(args.stretches):
            if stretch:
                show(True)
            mapped_runs.append(measure(pids, args.seconds))
            show(False)
            unmapped_runs.append(measure(pids, args.seconds))

        def median_of(runs):
            return {name: statistics.median(run[name] for run in runs) for name in runs[0]}

        mapped = median_of(mapped_runs)
        unmapped = median_of(unmapped_runs)

        def stop_reader(name, p):
            # The meter pauses first: a line it writes while the reader is
            # closing is sent but never read, by any program.
            sims[name].send_signal(signal.SIGSTOP)
            time.sleep(1)
            p.send_signal(signal.SIGTERM)
            status = p.wait(timeout=30)
            sims[name].send_signal(signal.SIGCONT)
            return status

        stop_reader('window', window)
        rss_one = None
        memory_seconds = args.memory_minutes * 60
        started = time.monotonic()
        while True:
            elapsed = time.monotonic() - started
            if rss_one is None and elapsed >= 60:
                rss_one = rss_kib(logger.pid)
            if elapsed >= memory_seconds:
                break
            time.sleep(1)
        rss_end = rss_kib(logger.pid)
        logger_status = stop_reader('logger', logger)
        for p in sims.values():
            p.send_signal(signal.SIGTERM)
            p.wait(timeout=30)

        def sent(name):
            text = open(os.path.join(tmp, name + '-sim.log')).read()
            found = re.findall(r'(\d+) lines sent, (\d+) dropped', text)
            # The last: the count at the simulator's exit.
            return (int(found[-1][0]), int(found[-1][1])) if found else (None, None)

        lost = 0
        for name in ('logger', 'window'):
            n, dropped = sent(name)
            recorded = rows(os.path.join(tmp, name + '.csv'))
            print('%s: lines sent %s, dropped by the meter %s, rows recorded %d' % (name, n, dropped, recorded))
            if n is None or dropped != 0 or recorded != n:
                lost += 1
        print('logger exit status after SIGTERM: %d' % logger_status)
        print('rate: %g lines/s, %d s a stretch, %d stretches of each' % (args.rate, args.seconds, args.stretches))
        for i, (m, u) in enumerate(zip(mapped_runs, unmapped_runs)):
            print('stretch %d: mapped logger %.2f %% window %.2f %% (ratio %.2f); unmapped logger %.2f %% window %.2f %% (%+.2f)'
                  % (i + 1, m['logger'], m['window'], m['logger'] / m['window'], u['logger'], u['window'],
                     u['window'] - u['logger']))
        for title, figures in (('window mapped', mapped), ('window unmapped', unmapped)):
            print('%s, medians: logger %.2f %%, window %.2f %%, window\'s X server %.2f %%'
                  % (title, figures['logger'], figures['window'], figures['X']))
        print('ratio logger / window (mapped), median of the stretches: %.2f'
              % statistics.median(m['logger'] / m['window'] for m in mapped_runs))
        print('window unmapped minus logger, median of the stretches: %+.2f %% (X server %.2f %%)'
              % (statistics.median(u['window'] - u['logger'] for u in unmapped_runs), unmapped['X']))
        if rss_one is not None:
            print('logger RSS after 1 min: %d KiB; after %g min: %d KiB; growth %+d KiB'
                  % (rss_one, args.memory_minutes, rss_end, rss_end - rss_one))
        print('result: %s' % ('no line lost' if lost == 0 else 'LINES LOST'))
        return 0 if lost == 0 and logger_status == 0 else 1
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
