#!/usr/bin/env python3
"""Checks the console survey's frame counter against a known pattern: a small
X client on an Xvfb of its own draws frames at a steady rate, each one filled
rectangle per row, then frames as fast as a quick terminal draws
them, then frames with long gaps between them. The counter, following the
client's window as it follows a terminal's, must count every frame that it
could see (each drawn after the server had taken the counter's repair of the
one before), count no frame that was not drawn, read every report soon after
the server sent it, and find the longest gap within the time that the client
knows each frame was drawn in. Then the counter lets the window go, and
must count nothing the client draws until it follows the window again.

usage: frame_counter_test.py [COUNTER]  (the built tolvane-frame-counter, or a program
built beside it; by default the dev build's; skips where there is none)

Needs Xvfb and Debian's python3-xlib for its own client; it runs itself under
an interpreter that has python3-xlib, and skips (77) where there is none or
no Xvfb."""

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
# Frames while the counter has let the window go, and as many once it follows
# it again.
TURN_FRAMES = 10
# Drawing without a pause, as xterm draws while it keeps up.
BURST_SECONDS = 0.3
# A counter that stops reading reports (as one did that left them in
# python-xlib's queue) reads the next one only when it is stopped, up to
# three seconds later; a loaded machine has held a working counter back for a
# second.
LAG_LIMIT_MS = 2000
ROWS = 25
TOLERANCE_MS = 1  # the time stamps are whole milliseconds
DEV_PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "dev",
                           "tolvane")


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


def draw_in_turns(screen, window, counter):
    """Has the counter let the window go and draws frames it must not count,
    then has it follow the window again and draws frames it must count.
    Returns from when to when the first frames were drawn, in milliseconds,
    and the times of the others (draw_frame)."""
    gc = window.create_gc(foreground=screen.screen().white_pixel)
    frames.switch(counter, False)
    unwatched = [time.monotonic() * 1000]
    for frame in range(TURN_FRAMES):
        time.sleep(STEADY_INTERVAL)
        draw_frame(screen, window, gc, frame)
    unwatched.append(time.monotonic() * 1000)
    frames.switch(counter, True)
    again = []
    for frame in range(TURN_FRAMES):
        time.sleep(STEADY_INTERVAL)
        again.append(draw_frame(screen, window, gc, frame))
    return unwatched, again


def check(reports, drawn, burst, unwatched, again):
    """Every frame counted that the counter could see, nothing counted that
    the client did not draw, and the longest of the long gaps where the client
    drew it. The counter sees a frame only once the server has taken its
    repair of the report before it: a frame drawn earlier, as on a loaded
    machine that holds the counter back, is counted with the one before. In
    the burst, where a frame is many requests, a loaded machine may pause the
    server or the client in the middle of one: it counts one frame or more.
    Nothing counts from `unwatched`'s start to its end, when the counter had
    let the window go, and the frames `again` count as the others do."""
    stamps = [stamp for stamp, _, _ in reports]
    counted = frames.frame_starts(stamps)
    in_burst = [t for t in counted if burst[0] - TOLERANCE_MS <= t <= burst[1] + TOLERANCE_MS]
    let_go = [t for t in counted if unwatched[0] <= t <= unwatched[1]]
    outside = [t for t in counted if t not in in_burst and t not in let_go]
    failures = [] if in_burst else ["no frame counted in the burst"]
    failures += [f"a frame counted at {t} ms, while the counter had let the window go"
                 for t in let_go]

    def drew(sent, done, t):
        return sent - TOLERANCE_MS <= t <= done + TOLERANCE_MS

    unseen = 0
    for sent, done in drawn + again:
        times = sum(1 for t in outside if drew(sent, done, t))
        if times > 1:
            failures.append(f"the frame drawn from {sent:.1f} to {done:.1f} ms was counted "
                            f"{times} times")
        if times:
            continue
        repairs = [stamp + repair for stamp, _, repair in reports
                   if stamp < sent - TOLERANCE_MS]
        if repairs and repairs[-1] + TOLERANCE_MS > sent:
            unseen += 1
        else:
            failures.append(f"the frame drawn from {sent:.1f} to {done:.1f} ms was not counted")
    failures += [f"a frame counted at {t} ms that the client did not draw"
                 for t in outside
                 if not any(drew(sent, done, t) for sent, done in drawn + again)]
    # The long gaps follow the burst; each of their frames that was counted
    # ends a gap that the client knows to within its drawing times.
    long_frames = [frame for frame in drawn[STEADY_FRAMES + FAST_FRAMES:]
                   if any(drew(*frame, t) for t in outside)]
    before = [(burst[1], burst[1])] + long_frames
    found = frames.longest_gap(stamps, burst[1], drawn[-1][1])
    print(f"{len(outside)} of {len(drawn) + len(again)} frames counted, {unseen} drawn before the counter's "
          f"repair of the one before, {len(in_burst)} in the burst; longest gap {found} ms")
    if long_frames:
        earliest = max(b[0] - a[1] for a, b in zip(before, before[1:])) - TOLERANCE_MS
        latest = max(b[1] - a[0] for a, b in zip(before, before[1:])) + TOLERANCE_MS
        if not earliest <= found <= latest:
            failures.append(f"the longest gap is {found} ms, but the client drew it "
                            f"{earliest:.1f} to {latest:.1f} ms apart")
    lag = max(lag for _, lag, _ in reports)
    if lag > LAG_LIMIT_MS:
        failures.append(f"the counter read a report {lag} ms after the server sent it")
    return failures


def main():
    given = sys.argv[1] if len(sys.argv) == 2 else DEV_PROGRAM
    counter = given if os.path.basename(given) == frames.COUNTER else frames.counter_for(given)
    if not counter or not os.access(counter, os.X_OK):
        print(f"skipped: the frame counter was not built beside {given} (libxcb-damage0-dev)")
        return SKIP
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
            started = frames.start(os.path.abspath(counter), hex(window.id),
                                   dict(env, DISPLAY=name), path)
            drawn, burst = draw_pattern(screen, window)
            unwatched, again = draw_in_turns(screen, window, started)
            reports = frames.stop(started, path)
            screen.close()
        finally:
            xserver.stop_x_server(x)
            processes.end_marked(mark)
    failures = check(reports, drawn, burst, unwatched, again)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
