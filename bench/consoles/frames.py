#!/usr/bin/python3
"""Counts the frames an X terminal draws, without touching what the program
writes to it.

As a program it is an X client on the terminal's own X server ($DISPLAY) that
follows the X DAMAGE extension on the terminal's window, at the coarsest level
the extension has: the server sends one report when the window has new
drawing in it, and no more until the counter has repaired the damage, so that
the counter costs one report and one round trip per burst of drawing, however
many drawing requests the burst holds. A frame drawn before the server has
taken the repair is counted with the one before it: the counter records when
that was for each report. Each report carries the server's time stamp
in milliseconds of the machine's monotonic clock. The counter keeps the time
stamps until it is sent SIGTERM, then writes them to a file.

A frame is a burst of drawing: a report that comes at least GAP_MS after the
one before it begins a new frame. The time stamps are whole milliseconds, so
a gap of GAP_MS = 2 means that the window had more than one millisecond with
no drawing at all. Xvfb has no display refresh, so a frame here is a drawing
the terminal made, not one a monitor showed.

Needs Debian's python3-xlib, which Debian's own /usr/bin/python3 has; the
rest of the survey may run under any Python 3 and starts the counter with an
interpreter that has it.
"""

import functools
import os
import select
import signal
import subprocess
import sys
import time

import processes

GAP_MS = 2
READY_TIMEOUT = 10
DEBIAN_PYTHON = "/usr/bin/python3"
WRAP = 2**32  # the time stamps are 32-bit milliseconds


def count(window, path):
    """Follows the damage of `window` until SIGTERM, then writes to `path` one
    line per report: its time stamp on the monotonic clock, how long after it
    the counter read it (its lag) and how long after it the server had taken
    the counter's repair, all in milliseconds."""
    from Xlib import display, error
    from Xlib.ext import damage

    # SIGTERM only wakes the loop below, which then takes the last reports.
    wake_read, wake_write = os.pipe()
    os.set_blocking(wake_write, False)
    signal.set_wakeup_fd(wake_write)
    signal.signal(signal.SIGTERM, lambda signum, frame: None)
    screen = display.Display()
    screen.set_error_handler(lambda failure, request: None)  # the window may go first
    screen.damage_query_version()  # the server refuses DAMAGE requests until asked
    notify = screen.extension_event.DamageNotify
    watched = screen.create_resource_object("window", int(window, 0))
    damage_id = watched.damage_create(damage.DamageReportNonEmpty)
    # The server reports the whole window at once, as if all of it had just
    # been drawn: that report is dropped, and counting starts afresh.
    screen.damage_subtract(damage_id)
    screen.sync()
    while screen.pending_events():
        screen.next_event()
    reports = []
    print("ready", flush=True)

    def take_reports():
        # The round trip after the repairs brings every report the server sent
        # before it, those that python-xlib read into its queue while sending
        # the requests included (select() cannot see them), and tells when
        # the server had taken the repair: until then it sends no report, so
        # a frame drawn before that is counted with the one before it.
        while True:
            taken = []
            while screen.pending_events():
                event = screen.next_event()
                if event.type == notify:
                    taken.append((event.timestamp, time.monotonic()))
                    screen.damage_subtract(damage_id)
            if not taken:
                return
            screen.sync()
            repaired = time.monotonic()
            reports.extend((stamp, received, repaired) for stamp, received in taken)

    try:
        while True:
            take_reports()
            ready, _, _ = select.select([screen, wake_read], [], [])
            if wake_read in ready:
                break
        # A round trip brings every report the server sent before it.
        screen.sync()
        take_reports()
    except (error.ConnectionClosedError, OSError):
        pass  # the X server has gone: the reports so far are all there are
    with open(path, "w") as f:
        for stamp, received, repaired in reports:
            received_ms = int(received * 1000)
            lag = (received_ms - stamp + WRAP // 2) % WRAP - WRAP // 2
            f.write(f"{received_ms - lag} {lag} {int(repaired * 1000) - received_ms + lag}\n")


@functools.lru_cache(maxsize=None)
def python_with_xlib():
    """An interpreter that has python3-xlib, or None."""
    for python in (sys.executable, DEBIAN_PYTHON):
        if python and subprocess.run([python, "-c", "import Xlib.ext.damage"],
                                     capture_output=True, check=False).returncode == 0:
            return python
    return None


def start(python, window, env, path):
    """Starts the counter on `window` and returns it once it follows the
    window's damage."""
    counter = processes.start([python, os.path.abspath(__file__), window, path], env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    ready, _, _ = select.select([counter.stdout], [], [], READY_TIMEOUT)
    if not ready or counter.stdout.readline() != b"ready\n":
        processes.end(counter)
        raise RuntimeError("the frame counter did not start: "
                           + counter.stderr.read().decode("utf-8", "replace").strip())
    return counter


def stop(counter, path):
    """Stops the counter; returns the reports' (time stamp, lag, repair) in
    milliseconds, as `count` writes them."""
    counter.terminate()
    try:
        counter.wait(READY_TIMEOUT)
    except subprocess.TimeoutExpired:
        processes.end(counter)
        raise RuntimeError("the frame counter did not stop") from None
    with open(path) as f:
        return [tuple(int(v) for v in line.split()) for line in f]


def frame_starts(stamps):
    """The time stamps at which frames begin."""
    return [t for i, t in enumerate(stamps) if i == 0 or t - stamps[i - 1] >= GAP_MS]


def longest_gap(stamps, start, end):
    """The longest time from `start` to `end` (milliseconds) with no drawing."""
    inside = [t for t in stamps if start <= t <= end]
    edges = [start] + inside + [end]
    return max(b - a for a, b in zip(edges, edges[1:]))


def drawing_end(stamps, start, quiet_ms):
    """The last time stamp of the drawing that follows `start`: of the
    reports from `start` on, the last before the first quiet time of
    `quiet_ms` or more, which ends it (a blinking cursor, later, is no part
    of it). None where nothing was drawn from `start` on."""
    after = sorted(t for t in stamps if t >= start)
    end = None
    for stamp in after:
        if end is not None and stamp - end >= quiet_ms:
            break
        end = stamp
    return end


# The bins of the gaps between successive reports, in milliseconds, that each
# run keeps: what shows whether the consoles' drawing falls apart into bursts
# (gaps below GAP_MS) and the quiet times between them.
GAP_BINS = [0, 1, 2, 3, 5, 10, 20, 50, 100]


def gap_histogram(stamps):
    """How many gaps between successive time stamps fall in each bin, keyed by
    the bin's range in milliseconds ("3-4", "100+")."""
    gaps = [b - a for a, b in zip(stamps, stamps[1:])]
    histogram = {}
    for low, high in zip(GAP_BINS, GAP_BINS[1:] + [None]):
        label = f"{low}+" if high is None else str(low) if high == low + 1 else f"{low}-{high - 1}"
        histogram[label] = sum(1 for g in gaps if g >= low and (high is None or g < high))
    return histogram


def figures(reports, start, rows_start, end, rows):
    """What the terminal drew from `start` (the y) to `end` (the go-again
    question), with rows accepted from `rows_start` on; times in seconds of
    the monotonic clock."""
    stamps = [stamp for stamp, _, _ in reports]
    begun = [t for t in frame_starts(stamps) if start * 1000 <= t <= end * 1000]
    lags = sorted(lag for stamp, lag, _ in reports if start * 1000 <= stamp <= end * 1000)
    return {"frames": len(begun), "frames_per_second": round(len(begun) / (end - start), 1),
            "longest_freeze_ms": longest_gap(stamps, round(rows_start * 1000), round(end * 1000)),
            "rows_per_frame": round(rows / len(begun)) if begun else None,
            "counter_lag_ms": lags[-1] if lags else None,
            "report_gaps_ms": gap_histogram([t for t in stamps if start * 1000 <= t <= end * 1000])}


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] in ("-h", "--help"):
        print("usage: frames.py WINDOW FILE  (on the X server of $DISPLAY; ends on SIGTERM)",
              file=sys.stderr)
        sys.exit(2)
    count(*sys.argv[1:])
