#!/usr/bin/env python3
"""Checks the console survey's latency probe against a known echo: a small X
client on an Xvfb of its own draws the echo of each key a known time after
it reads it (0, 5, 17 or 40 ms, in turn), erases it on the kill key, and
blinks a cursor besides, as kitty does. The probe, typing into the client's
window as it types into a terminal's, must find an echo for every key, each
within 1 ms plus the reading delay it records of when the client drew it,
and never take a blink for one. Then the Ctrl-C sender types its key while
the X server is held, as a loaded one may hold it: the client must get the
key all the same.

Needs Xvfb and Debian's python3-xlib; it runs itself under an interpreter that
has python3-xlib, and skips (77) where there is none or no Xvfb."""

import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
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
HELD_SECONDS = 0.5  # the X server stopped while the sender types Ctrl-C
EVENT_SECONDS = 5.0  # how long the client waits for Ctrl-C once it was sent


class Terminal:
    """The known client: a line of cells with a cursor that blinks; a letter
    is echoed into the cursor's cell after its delay, the kill key erases
    the line. As in a terminal, where the echo and the erasure come from
    the terminal line in the order of the keys, the erasure waits for the
    echoes still due."""

    def __init__(self, screen, X, delays=ECHO_DELAYS):
        self.screen, self.X, self.delays = screen, X, delays
        root = screen.screen()
        self.window = root.root.create_window(
            0, 0, 20 * CELL[0], 2 * CELL[1], 0, root.root_depth, X.InputOutput,
            background_pixel=root.black_pixel,
            event_mask=X.ExposureMask | X.KeyPressMask)
        self.ink = self.window.create_gc(foreground=root.white_pixel)
        self.paper = self.window.create_gc(foreground=root.black_pixel)
        self.column, self.cursor_on, self.echoes, self.due, self.letters = 0, True, [], [], 0
        self.interrupted = False
        self.history = []  # (monotonic ms, what the client did), told when the probe fails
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
        self.history.append((sent, f"echo drawn, cursor now in column {self.column}"))

    def kill(self):
        self.history.append((time.monotonic() * 1000, "line erased"))
        self.window.fill_rectangle(self.paper, 0, 0, 20 * CELL[0], CELL[1])
        self.column = 0
        self.draw_cursor()
        self.screen.flush()

    def take(self, event, keys):
        if event.type != self.X.KeyPress:
            return
        control = event.state & self.X.ControlMask
        now = time.monotonic()
        if event.detail == keys["letter"] and not control:
            delay = self.delays[self.letters % len(self.delays)]
            self.letters += 1
            self.due.append((now + delay, self.echo))
            self.history.append((now * 1000, f"letter read, echo due in {delay} s"))
        elif event.detail == keys["u"] and control:
            self.due.append((max([now] + [when for when, _ in self.due]), self.kill))
        elif event.detail == keys["c"] and control:
            self.interrupted = True

    def serve(self, busy, keys):
        """Blinks, echoes and erases while `busy()` is true."""
        next_blink = time.monotonic() + BLINK_SECONDS
        while busy():
            now = time.monotonic()
            if self.due and self.due[0][0] <= now:
                self.due.pop(0)[1]()
            if now >= next_blink:
                self.blink()
                next_blink = now + BLINK_SECONDS
            while self.screen.pending_events():
                self.take(self.screen.next_event(), keys)
            wake = min([next_blink] + [when for when, _ in self.due[:1]])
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


def interrupt_while_held(x, window, env, outcome):
    """Starts the Ctrl-C sender on `window` and has it type the key while
    the X server `x` is stopped; puts what went wrong in `outcome`."""
    try:
        sender = latency.start_interrupter(sys.executable, window, env)
        os.kill(x.pid, signal.SIGSTOP)
        resume = threading.Timer(HELD_SECONDS, os.kill, (x.pid, signal.SIGCONT))
        resume.start()
        try:
            latency.interrupt(sender)
        finally:
            resume.join()
    except RuntimeError as error:
        outcome.append(f"the Ctrl-C sender failed: {error}")


def probe_keys(terminal, env, workdir, keys, count=KEYS):
    """Runs the probe on the client's window; what it typed (its keys and
    the idle pictures), or a failure."""
    path = os.path.join(workdir, "keys")
    probe = processes.start([sys.executable, latency.__file__, "keys",
                             hex(terminal.window.id), str(count), path], env,
                            stderr=subprocess.PIPE)
    terminal.serve(lambda: probe.poll() is None, keys)
    if probe.returncode != 0:
        return None, ("the probe ended with status " + str(probe.returncode) + " "
                      + probe.stderr.read().decode("utf-8", "replace"))
    with open(path) as f:
        return json.load(f), None


def with_xlib(test):
    """Runs test(Xlib's X, XK and display modules) and returns its status;
    where this Python lacks python3-xlib, runs this script again under one
    that has it; skips where there is none, or no Xvfb."""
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
    return test(X, XK, display)


def key_codes(screen, XK):
    """The codes of the keys the probe types, as Terminal.take reads them."""
    keys = {key: screen.keysym_to_keycode(XK.string_to_keysym(key))
            for key in (latency.LETTER, "u", "c")}
    keys["letter"] = keys[latency.LETTER]
    return keys


def probe_test(X, XK, display):
    mark = f"latency-probe-test-{os.getpid()}"
    env = processes.marked(os.environ, mark)
    with tempfile.TemporaryDirectory() as workdir:
        x, name = xserver.start_x_server(env, os.path.join(workdir, "xvfb.log"))
        try:
            screen = display.Display(name)
            terminal = Terminal(screen, X)
            keys = key_codes(screen, XK)
            typed, failure = probe_keys(terminal, dict(env, DISPLAY=name), workdir, keys)
            typed = typed and typed["keys"]
            if failure:
                for when, what in terminal.history:
                    print(f"client at {when:.1f} ms: {what}")
                print("FAIL", failure)
                return 1
            echoes = list(terminal.echoes)  # the sender's trial key comes after
            outcome = []
            sending = threading.Thread(target=interrupt_while_held, args=(
                x, hex(terminal.window.id), dict(env, DISPLAY=name), outcome))
            sending.start()
            terminal.serve(sending.is_alive, keys)
            # The server may send the key's event to the client after its
            # answer to the sender, which ends the sending.
            arrival = time.monotonic() + EVENT_SECONDS
            terminal.serve(lambda: not terminal.interrupted and time.monotonic() < arrival, keys)
            screen.close()
        finally:
            xserver.stop_x_server(x)
            processes.end_marked(mark)
    failures = check(typed, echoes) + outcome
    if not outcome and not terminal.interrupted:
        failures.append("the Ctrl-C typed while the X server was held never came")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(with_xlib(probe_test))
