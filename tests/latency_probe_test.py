#!/usr/bin/env python3
"""Checks the console survey's latency probe against a known echo: a small X
client on an Xvfb of its own draws the echo of each key a known time after
it reads it (0, 5, 17 or 40 ms, in turn), erases it on the kill key, and
blinks a cursor besides, as kitty does. The probe, typing into the client's
window as it types into a terminal's, must find an echo for every key, each
within 1 ms plus the reading delay it records of when the client drew it,
and never take a blink for one.

Needs Xvfb and Debian's python3-xlib; it runs itself under an interpreter that
has python3-xlib, and skips (77) where there is none or no Xvfb."""

import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import frames  # noqa: E402
import latency  # noqa: E402
import processes  # noqa: E402
import xserver  # noqa: E402

SKIP = 77
KEYS = 20
ECHO_DELAYS = [0.0, 0.005, 0.017, 0.040]  # seconds from reading the key to drawing its echo
BLINK_SECONDS = 0.15  # each half of the cursor's blink, shorter than the probe's settling
CELL = (8, 16)
TOLERANCE_MS = 1


class Terminal:
    """The known client: a line of cells with a cursor that blinks; a letter
    is echoed into the cursor's cell after its delay, the kill key erases
    the line."""

    def __init__(self, screen, X):
        self.screen, self.X = screen, X
        root = screen.screen()
        self.window = root.root.create_window(
            0, 0, 20 * CELL[0], 2 * CELL[1], 0, root.root_depth, X.InputOutput,
            background_pixel=root.black_pixel,
            event_mask=X.ExposureMask | X.KeyPressMask)
        self.ink = self.window.create_gc(foreground=root.white_pixel)
        self.paper = self.window.create_gc(foreground=root.black_pixel)
        self.column, self.cursor_on, self.echoes, self.due, self.letters = 0, True, [], [], 0
        self.window.map()
        while screen.next_event().type != X.Expose:
            pass
        self.draw_cursor()
        screen.sync()

    def cell(self, column, top=0, height=CELL[1]):
        return (column * CELL[0], top, CELL[0], height)

    def draw_cursor(self):
        gc = self.ink if self.cursor_on else self.paper
        self.window.fill_rectangle(gc, *self.cell(self.column, CELL[1] - 3, 3))

    def blink(self):
        self.cursor_on = not self.cursor_on
        self.draw_cursor()
        self.screen.flush()

    def echo(self):
        """Draws the letter and moves the cursor on, in one round trip;
        records when it began and when the server had drawn it."""
        sent = time.monotonic() * 1000
        self.window.fill_rectangle(self.paper, *self.cell(self.column))
        self.window.fill_rectangle(self.ink, *self.cell(self.column, 2, CELL[1] - 6))
        self.column += 1
        self.draw_cursor()
        self.screen.sync()
        self.echoes.append((sent, time.monotonic() * 1000))

    def kill(self):
        self.window.fill_rectangle(self.paper, 0, 0, 20 * CELL[0], CELL[1])
        self.column = 0
        self.draw_cursor()
        self.screen.flush()

    def take(self, event, letter, u):
        if event.type != self.X.KeyPress:
            return
        if event.detail == letter and not event.state & self.X.ControlMask:
            delay = ECHO_DELAYS[self.letters % len(ECHO_DELAYS)]
            self.letters += 1
            self.due.append(time.monotonic() + delay)
        elif event.detail == u and event.state & self.X.ControlMask:
            self.kill()

    def serve(self, probe, letter, u):
        """Blinks, echoes and erases until the probe has ended."""
        next_blink = time.monotonic() + BLINK_SECONDS
        while probe.poll() is None:
            now = time.monotonic()
            if self.due and self.due[0] <= now:
                self.due.pop(0)
                self.echo()
            if now >= next_blink:
                self.blink()
                next_blink = now + BLINK_SECONDS
            while self.screen.pending_events():
                self.take(self.screen.next_event(), letter, u)
            wake = min([next_blink] + self.due[:1])
            select.select([self.screen], [], [], max(0.0, min(wake - time.monotonic(), 0.05)))


def check(keys, echoes):
    """The probe's trial key, and one more for each connection that takes no
    key, come before the counted ones."""
    failures = []
    if len(echoes) < KEYS:
        return [f"the client echoed {len(echoes)} of {KEYS} keys"]
    echoes = echoes[-KEYS:]
    for number, (key, (began, drawn)) in enumerate(zip(keys, echoes)):
        measured = latency.key_latency(key)
        if measured is None:
            failures.append(f"key {number}: the probe found no echo")
            continue
        found, delay = measured
        low, high = began - key["sent"], drawn - key["sent"]
        print(f"key {number}: echo drawn {low:.2f} to {high:.2f} ms after it, measured "
              f"{found:.2f} ms, reading delay {delay:.2f} ms")
        if not low - TOLERANCE_MS - delay <= found <= high + TOLERANCE_MS + delay:
            failures.append(f"key {number}: measured {found:.2f} ms, but the echo was drawn "
                            f"{low:.2f} to {high:.2f} ms after the key (reading delay "
                            f"{delay:.2f} ms)")
    return failures


def main():
    try:
        from Xlib import X, XK, display
    except ImportError:
        python = frames.python_with_xlib()
        if python is None:
            print("skipped: no Python here has python3-xlib (apt-get install python3-xlib)")
            return SKIP
        return subprocess.run([python] + sys.argv, check=False).returncode
    if not shutil.which("Xvfb"):
        print("skipped: Xvfb is not installed (apt-get install xvfb)")
        return SKIP
    mark = f"latency-probe-test-{os.getpid()}"
    env = processes.marked(os.environ, mark)
    with tempfile.TemporaryDirectory() as workdir:
        x, name = xserver.start_x_server(env, os.path.join(workdir, "xvfb.log"))
        try:
            screen = display.Display(name)
            terminal = Terminal(screen, X)
            path = os.path.join(workdir, "keys")
            probe = processes.start([sys.executable, latency.__file__, "keys",
                                     hex(terminal.window.id), str(KEYS), path],
                                    dict(env, DISPLAY=name), stderr=subprocess.PIPE)
            terminal.serve(probe, screen.keysym_to_keycode(XK.string_to_keysym(latency.LETTER)),
                           screen.keysym_to_keycode(XK.string_to_keysym("u")))
            if probe.returncode != 0:
                print("FAIL the probe ended with status", probe.returncode,
                      probe.stderr.read().decode("utf-8", "replace"))
                return 1
            with open(path) as f:
                keys = json.load(f)["keys"]
            screen.close()
        finally:
            xserver.stop_x_server(x)
            processes.end_marked(mark)
    failures = check(keys, terminal.echoes)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
