#!/usr/bin/env python3
"""Checks the console survey's frame counter against a known pattern: a small
X client on an Xvfb of its own draws frames at a steady rate, each one filled
rectangle per row, then frames as fast as a quick terminal draws
them, then frames with long gaps between them. The counter, following the
client's window as it follows a terminal's, must count every frame, read
every report soon after the server sent it, and find the longest gap within
the time that the client knows each frame was drawn in.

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
# Frames as fast as a quick terminal draws them: the counter's reports come in
# while it is still sending its last requests.
FAST_FRAMES = 150
FAST_INTERVAL = 0.004
LONG_GAPS = [0.120, 0.300, 0.180, 0.240]  # seconds before each of the last frames
# Drawing without a pause, as xterm draws while it keeps up.
BURST_SECONDS = 0.3
LAG_LIMIT_MS = 100  # the counter must read every report at most this late
ROWS = 25
TOLERANCE_MS = 1  # the time stamps are whole milliseconds


def draw_frame(screen, window, gc, frame):
    """Draws one frame, its rows in one request: a drawing the server cannot
    break up, however loaded the machine. Returns the monotonic times in
    milliseconds just before it was sent and just after the server had drawn
    it."""
    sent = time.monotonic()
    window.poly_fill_rectangle(gc, [((frame * 7) % 400, row * 12, 80, 10) for row in range(ROWS)])
    screen.sync()  # a round trip: the server has drawn the frame
    return sent * 1000, time.monotonic() * 1000


def draw_pattern(screen, window):
    """Draws the pattern; returns the times of each frame to be counted
    (draw_frame), and from when to when it drew the frames and the drawing
    whose count a loaded machine changes (the burst), in milliseconds."""
    gc = window.create_gc(foreground=screen.screen().white_pixel)
    drawn = []
    # Each wait runs from the end of the frame before, so that a client
    # delayed by a loaded machine never draws two frames closer together.
    for wait in [STEADY_INTERVAL] * STEADY_FRAMES + [FAST_INTERVAL] * FAST_FRAMES:
        time.sleep(wait)
        drawn.append(draw_frame(screen, window, gc, len(drawn)))
    time.sleep(STEADY_INTERVAL)
    burst = [time.monotonic() * 1000]
    # Frames of one request per row, as terminals draw them, then drawing
    # without a pause: the server reports each time the counter has taken
    # note of the last report, often while the counter is still sending.
    for frame in range(FAST_FRAMES):
        time.sleep(FAST_INTERVAL)
        for row in range(ROWS):
            window.fill_rectangle(gc, (frame * 7) % 400, row * 12, 80, 10)
        screen.sync()
    started = time.monotonic()
    while time.monotonic() < started + BURST_SECONDS:
        window.fill_rectangle(gc, 0, 0, 640, 400)
        screen.flush()
    screen.sync()
    burst.append(time.monotonic() * 1000)
    for wait in LONG_GAPS:
        time.sleep(wait)
        drawn.append(draw_frame(screen, window, gc, len(drawn)))
    return drawn, burst


def check(reports, drawn, burst):
    """Every frame counted, and the longest gap where the client drew it. In
    the burst, where a frame is many requests, a loaded machine may pause the
    server or the client in the middle of one: it counts one frame or more."""
    stamps = [stamp for stamp, _ in reports]
    counted = frames.frame_starts(stamps)
    in_burst = [t for t in counted if burst[0] - TOLERANCE_MS <= t <= burst[1] + TOLERANCE_MS]
    failures = []
    if len(counted) - len(in_burst) != len(drawn) or not in_burst:
        failures.append(f"counted {len(counted) - len(in_burst)} frames of {len(drawn)} and "
                        f"{len(in_burst)} in the burst: {counted}")
    # The gap before the frame after the longest wait; the server drew it
    # between its sending and the end of its round trip.
    longest = STEADY_FRAMES + FAST_FRAMES + LONG_GAPS.index(max(LONG_GAPS))
    earliest = drawn[longest][0] - drawn[longest - 1][1] - TOLERANCE_MS
    latest = drawn[longest][1] - drawn[longest - 1][0] + TOLERANCE_MS
    found = frames.longest_gap(stamps, stamps[0], stamps[-1])
    print(f"{len(counted) - len(in_burst)} frames counted of {len(drawn)}, and "
          f"{len(in_burst)} in the burst; longest gap {found} ms, drawn {earliest:.1f} to "
          f"{latest:.1f} ms apart")
    if not earliest <= found <= latest:
        failures.append(f"the longest gap is {found} ms, but the client drew it "
                        f"{earliest:.1f} to {latest:.1f} ms apart")
    lag = max(lag for _, lag in reports)
    if lag > LAG_LIMIT_MS:
        failures.append(f"the counter read a report {lag} ms after the server sent it")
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
            drawn, burst = draw_pattern(screen, window)
            reports = frames.stop(counter, path)
            screen.close()
        finally:
            xserver.stop_x_server(x)
            processes.end_marked(mark)
    failures = check(reports, drawn, burst)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
