"""The frames an X terminal draws, as the survey's frame counter
(frame_counter.c, built beside the program as tolvane-frame-counter) reports
them: it follows the X DAMAGE extension on the terminal's window at the
coarsest level, one report per burst of drawing, each with the server's time
stamp in milliseconds of the machine's monotonic clock, and writes them when
it is sent SIGTERM. A frame drawn before the server has taken the counter's
repair of the report before it is counted with that one.

A frame is a burst of drawing: a report that comes at least GAP_MS after the
one before it begins a new frame. The time stamps are whole milliseconds, so
a gap of GAP_MS = 2 means that the window had more than one millisecond with
no drawing at all. Xvfb has no display refresh, so a frame here is a drawing
the terminal made, not one a monitor showed.

The latency probe and the tests' X clients need Debian's python3-xlib, which
Debian's own /usr/bin/python3 has (python_with_xlib).
"""

import functools
import os
import select
import signal
import subprocess
import sys

import processes

GAP_MS = 2
READY_TIMEOUT = 10
DEBIAN_PYTHON = "/usr/bin/python3"


@functools.lru_cache(maxsize=None)
def python_with_xlib():
    """An interpreter that has python3-xlib, or None."""
    for python in (sys.executable, DEBIAN_PYTHON):
        if python and subprocess.run([python, "-c", "import Xlib.ext.damage"],
                                     capture_output=True, check=False).returncode == 0:
            return python
    return None


COUNTER = "tolvane-frame-counter"
# The survey's folder: a source tree, or installed, share/tolvane-survey,
# with the counter, a package of its own, in libexec/tolvane-survey.
SURVEY_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
INSTALLED = os.path.basename(SURVEY_ROOT) == "tolvane-survey"
INSTALLED_COUNTER = (os.path.normpath(os.path.join(SURVEY_ROOT, "..", "..", "libexec",
                                                   "tolvane-survey", COUNTER))
                     if INSTALLED else None)


def counter_for(program):
    """The frame counter built beside `program`, or else the one installed
    with the survey, or None where neither is (building it needs
    libxcb-damage0-dev)."""
    for path in (os.path.join(os.path.dirname(os.path.abspath(program)), COUNTER),
                 INSTALLED_COUNTER):
        if path and os.access(path, os.X_OK):
            return path
    return None


def start(counter_program, window, env, path):
    """Starts the counter on `window` and returns it once it follows the
    window's damage."""
    counter = processes.start([counter_program, window, path], env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    ready, _, _ = select.select([counter.stdout], [], [], READY_TIMEOUT)
    if not ready or counter.stdout.readline() != b"ready\n":
        processes.end(counter)
        raise RuntimeError("the frame counter did not start: "
                           + counter.stderr.read().decode("utf-8", "replace").strip())
    return counter


def switch(counter, following):
    """Has the counter follow the window again, or let it go, so that the X
    server tracks no damage for it; returns once the server has taken the
    change."""
    counter.send_signal(signal.SIGUSR2 if following else signal.SIGUSR1)
    ready, _, _ = select.select([counter.stdout], [], [], READY_TIMEOUT)
    said = counter.stdout.readline() if ready else b""
    if said != (b"following\n" if following else b"let go\n"):
        raise RuntimeError("the frame counter did not "
                           + ("follow the window again" if following else "let the window go"))


def stop(counter, path):
    """Stops the counter; returns the reports' (time stamp, lag, repair) in
    milliseconds, as the counter writes them. A counter that ended before
    has written none."""
    ended = processes.gone(counter, "the frame counter")
    if ended:
        raise RuntimeError(f"{ended} before the end of the run")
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
    of it). `start` itself where the console drew before it and not after
    (a console that closes at once when its program ends), and None where
    nothing was drawn at all."""
    after = sorted(t for t in stamps if t >= start)
    end = start if stamps and not after else None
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

