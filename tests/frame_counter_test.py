#!/usr/bin/env python3
"""Checks the console survey's frame counter against a known pattern: a small
X client on an Xvfb of its own draws exactly STEADY_FRAMES frames at a steady
rate, each a burst of one filled rectangle per row, then frames with long gaps
between them. The counter, following the client's window as it follows a
terminal's, must count every frame, and find the longest gap within the time
that the client knows each frame was drawn in.

Needs Xvfb and Debian's python3-xlib; it runs itself under an interpreter that
has python3-xlib, and skips (77) where there is none or no Xvfb."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import frames  # noqa: E402
import processes  # noqa: E402
import xserver  # noqa: E402

SKIP = 77
STEADY_FRAMES = 40
STEADY_INTERVAL = 0.025
LONG_GAPS = [0.120, 0.300, 0.180, 0.240]  # seconds before each of the last frames
ROWS = 25
TOLERANCE_MS = 1  # the time stamps are whole milliseconds


def draw_pattern(screen, window):
    """Draws the pattern; returns, for each frame, the monotonic times in
    milliseconds just before it was sent and just after the server had
    drawn it."""
    gc = window.create_gc(foreground=screen.screen().white_pixel)
    drawn = []
    start = time.monotonic()
    due = start
    for frame, wait in enumerate([STEADY_INTERVAL] * STEADY_FRAMES + LONG_GAPS):
        due += wait
        time.sleep(max(0.0, due - time.monotonic()))
        sent = time.monotonic()
        for row in range(ROWS):
            window.fill_rectangle(gc, (frame * 7) % 400, row * 12, 80, 10)
        screen.sync()  # a round trip: the server has drawn the frame
        drawn.append((sent * 1000, time.monotonic() * 1000))
    return drawn


def check(reports, drawn):
    """Every frame counted, and the longest gap where the client drew it."""
    stamps = [stamp for stamp, _ in reports]
    counted = frames.frame_starts(stamps)
    failures = []
    if len(counted) != len(drawn):
        failures.append(f"counted {len(counted)} frames of {len(drawn)}: {counted}")
    # The gap before the frame after the longest wait; the server drew it
    # between its sending and the end of its round trip.
    longest = STEADY_FRAMES + LONG_GAPS.index(max(LONG_GAPS))
    earliest = drawn[longest][0] - drawn[longest - 1][1] - TOLERANCE_MS
    latest = drawn[longest][1] - drawn[longest - 1][0] + TOLERANCE_MS
    found = frames.longest_gap(stamps, stamps[0], stamps[-1])
    print(f"{len(counted)} frames counted of {len(drawn)}; longest gap {found} ms, drawn "
          f"{earliest:.1f} to {latest:.1f} ms apart")
    if not earliest <= found <= latest:
        failures.append(f"the longest gap is {found} ms, but the client drew it "
                        f"{earliest:.1f} to {latest:.1f} ms apart")
    return failures


def main():
    try:
        from Xlib import X, display
    except ImportError:
        python = frames.python_with_xlib()
        if python is None:
            print("skipped: no Python here has python3-xlib (apt-get install python3-xlib)")
            return SKIP
        return subprocess.run([python] + sys.argv, check=False).returncode
    if not shutil.which("Xvfb"):
        print("skipped: Xvfb is not installed (apt-get install xvfb)")
        return SKIP
    mark = f"frame-counter-test-{os.getpid()}"
    env = processes.marked(os.environ, mark)
    with tempfile.TemporaryDirectory() as workdir:
        x, name = xserver.start_x_server(env, os.path.join(workdir, "xvfb.log"))
        try:
            screen = display.Display(name)
            window = screen.screen().root.create_window(
                0, 0, 640, 400, 0, screen.screen().root_depth, X.InputOutput,
                background_pixel=screen.screen().black_pixel, event_mask=X.ExposureMask)
            window.map()
            # The server paints the background once the window shows: before
            # the counter starts.
            while screen.next_event().type != X.Expose:
                pass
            screen.sync()
            path = os.path.join(workdir, "frames")
            counter = frames.start(sys.executable, hex(window.id), dict(env, DISPLAY=name), path)
            drawn = draw_pattern(screen, window)
            reports = frames.stop(counter, path)
            screen.close()
        finally:
            xserver.stop_x_server(x)
            processes.end_marked(mark)
    failures = check(reports, drawn)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
