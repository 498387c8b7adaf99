#!/usr/bin/python3
"""Measures how soon an X terminal draws the echo of a key, and types Ctrl-C
into it, without touching what the program writes to it.

As a program it is an X client on the terminal's own X server ($DISPLAY).
`keys` gives the terminal's window the input focus, watches it with the X
DAMAGE extension (as the frame counter does) and types keys into it with
XTEST: each a letter that is no answer, which the terminal line echoes, then
the line's kill key (Ctrl-U), which erases it again, so that the question
waits as if nothing had been typed. A key's latency is the time from sending
it to the probe's reading of the damage report that began its echo's
drawing.

A drawing is the echo only when it shows the window as it never was while
the question waited untouched: before the first key the probe watches the
idle window until no new picture of it has come for SETTLE_SECONDS, longer
than any terminal's half blink, and keeps every picture it saw. A cursor
blink only ever brings one of those pictures back, so it is never taken for
an echo.

`interrupt` sends Ctrl-C once it reads a line on its standard input, and
once the X server has taken it, prints the monotonic time at which it sent it.

Needs Debian's python3-xlib, as frames.py does.
"""

import hashlib
import json
import math
import os
import random
import select
import subprocess
import sys
import time

import processes

KEYS_PER_QUESTION = 20
PAUSE_SECONDS = (0.03, 0.15)  # before each key: in no step with any terminal's timer
SETTLE_SECONDS = 0.7  # more than the longest half blink here (VTE's 0.6 s)
SETTLE_LIMIT_SECONDS = 5.0
ECHO_TIMEOUT = 1.0  # a key whose echo has not come by then drew nothing
LETTER = "x"  # no answer to either question
# More than a tenth of the keys drawing nothing fails the run: the window lost
# its focus or went away.
MOST_UNDRAWN = 0.1
TRIALS = 3
READY_TIMEOUT = 10
SENT_TIMEOUT = 30  # a loaded X server, busy with a flood, may take its time
PROBE_TIMEOUT = 60
LOST_CONNECTION = 3  # the probe's status when the X server closed its connection
WRAP = 2**32


class Window:
    """The terminal's window on its X server, its damage followed."""

    def __init__(self, window):
        from Xlib import X, XK, display
        from Xlib.ext import damage, xtest

        self.X, self.xtest = X, xtest
        self.screen = display.Display()
        self.screen.set_error_handler(lambda failure, request: None)  # it may go first
        self.screen.damage_query_version()
        self.notify = self.screen.extension_event.DamageNotify
        self.window = self.screen.create_resource_object("window", int(window, 0))
        self.window.set_input_focus(X.RevertToParent, X.CurrentTime)
        if self.screen.get_input_focus().focus != self.window:
            raise RuntimeError("the window did not take the input focus")
        self.damage = self.window.damage_create(damage.DamageReportNonEmpty)
        self.screen.damage_subtract(self.damage)
        self.screen.sync()
        while self.screen.pending_events():
            self.screen.next_event()

        def code(name):
            return self.screen.keysym_to_keycode(XK.string_to_keysym(name))

        self.letter, self.control, self.u, self.c = (
            code(LETTER), code("Control_L"), code("u"), code("c"))

    def picture(self):
        """A digest of what the window shows now."""
        geometry = self.window.get_geometry()
        image = self.window.get_image(0, 0, geometry.width, geometry.height,
                                      self.X.ZPixmap, 0xFFFFFFFF)
        return hashlib.blake2b(image.data, digest_size=16).digest()

    def reports(self, until):
        """The damage reports that come before the monotonic time `until`, as
        (server time stamp, when read) in milliseconds; returns at the first
        that comes, each repaired at once."""
        while True:
            taken = []
            while self.screen.pending_events():
                event = self.screen.next_event()
                if event.type == self.notify:
                    read = time.monotonic() * 1000
                    # The stamps are 32-bit milliseconds of the same clock.
                    taken.append((int(read) - (int(read) - event.timestamp) % WRAP, read))
            if taken:
                self.screen.damage_subtract(self.damage)
                self.screen.sync()
                return taken
            left = until - time.monotonic()
            if left <= 0:
                return []
            select.select([self.screen], [], [], left)

    def press(self, *codes):
        """Presses the keys `codes` together and lets them go; returns the
        monotonic time in milliseconds just before it sent them."""
        sent = time.monotonic() * 1000
        for key in codes:
            self.xtest.fake_input(self.screen, self.X.KeyPress, key)
        for key in reversed(codes):
            self.xtest.fake_input(self.screen, self.X.KeyRelease, key)
        self.screen.flush()
        return sent


def open_window(window_id):
    """Connects to the window, and returns once a trial key has been echoed
    and erased: xterm, in about one run in five, takes no key at all from
    one connection and every key from the next."""
    for _ in range(TRIALS):
        window = Window(window_id)
        before = window.picture()
        window.press(window.letter)
        echoed = wait_for(window, lambda p: p != before, time.monotonic() + ECHO_TIMEOUT)
        window.press(window.control, window.u)
        if echoed:
            wait_for(window, lambda p: p == before, time.monotonic() + ECHO_TIMEOUT)
            return window
        window.screen.close()
    raise RuntimeError(f"no trial key was echoed in {TRIALS} connections")


def settle(window, seconds=SETTLE_SECONDS):
    """Watches the untouched window until no new picture of it has come for
    `seconds`; returns every picture seen."""
    seen = {window.picture()}
    started = last_new = time.monotonic()
    while time.monotonic() < last_new + seconds:
        if time.monotonic() > started + SETTLE_LIMIT_SECONDS:
            raise RuntimeError(f"the window did not settle within {SETTLE_LIMIT_SECONDS} s")
        if window.reports(last_new + seconds):
            picture = window.picture()
            if picture not in seen:
                seen.add(picture)
                last_new = time.monotonic()
    return seen


def wait_for(window, wanted, until, seen=None):
    """Waits for the first report after which the window shows a picture for
    which `wanted` is true; returns (time stamp, read, pictured) of it, or
    None: the drawing that made the picture began between the report's time
    stamp and the moment the picture had been taken. Each picture taken is
    added to the list `seen`, where one is given."""
    while True:
        taken = window.reports(until)
        if not taken:
            return None
        picture = window.picture()
        if seen is not None:
            seen.append(picture)
        if wanted(picture):
            return taken[0] + (time.monotonic() * 1000,)


def type_keys(window, count, settle_seconds=SETTLE_SECONDS):
    """Types `count` letters, each erased again; returns how many pictures
    the untouched window showed before the first key (more than one where a
    cursor blinks) and one record a key: when it was sent, when the report
    that began its echo was stamped and read, and when the probe had its
    picture (None where it drew nothing), in milliseconds."""
    idle = settle(window, settle_seconds)
    idle_pictures = len(idle)
    keys = []
    for _ in range(count):
        pause_until = time.monotonic() + random.uniform(*PAUSE_SECONDS)
        while window.reports(pause_until):
            idle.add(window.picture())  # nothing typed: still the idle window
        sent = window.press(window.letter)
        echo = wait_for(window, lambda p: p not in idle, time.monotonic() + ECHO_TIMEOUT)
        keys.append({"sent": round(sent, 3), "stamp": echo and echo[0],
                     "read": echo and round(echo[1], 3), "pictured": echo and round(echo[2], 3)})
        window.press(window.control, window.u)
        # Until the erasure of an echo shows, the window's pictures are no idle
        # ones, however long a loaded machine holds it back.
        limit = SETTLE_LIMIT_SECONDS if echo else ECHO_TIMEOUT
        seen = []
        if not wait_for(window, lambda p: p in idle, time.monotonic() + limit, seen) and echo:
            raise RuntimeError(
                f"the window did not show the erasure of an echo within {limit} s: after the "
                f"erasure key it showed {len(set(seen))} pictures in {len(seen)} reports, none "
                f"of the {len(idle)} of the idle window; the echo of key {len(keys)} was read "
                f"{echo[1] - sent:.1f} ms after the key")
    return {"idle_pictures": idle_pictures, "keys": keys}


def key_latency(key):
    """The time from sending a key to reading the report of its echo, in
    milliseconds, and how far that may be from when the echo's drawing
    began: the time from the report's stamp to the picture that showed it.
    None where the key drew nothing."""
    if key["read"] is None:
        return None
    return key["read"] - key["sent"], max(0.0, key["pictured"] - key["stamp"])


def percentile(values, fraction):
    """The nearest-rank percentile of sorted `values`."""
    return values[min(len(values) - 1, max(0, math.ceil(len(values) * fraction) - 1))]


def figures(typed):
    """One question's figures from what type_keys returns: the latency's
    lowest, median, 95th percentile and highest in milliseconds, the keys
    that drew nothing, the longest delay of the probe's own reading, and the
    idle window's pictures."""
    keys = typed["keys"]
    measured = [m for m in map(key_latency, keys) if m]
    latencies = sorted(latency for latency, _ in measured)
    found = {"keys": len(keys), "undrawn": len(keys) - len(measured),
             "idle_pictures": typed["idle_pictures"],
             "latencies_ms": [round(latency, 2) for latency, _ in measured]}
    if latencies:
        found.update({"lowest_ms": round(latencies[0], 2),
                      "median_ms": round(percentile(latencies, 0.5), 2),
                      "p95_ms": round(percentile(latencies, 0.95), 2),
                      "highest_ms": round(latencies[-1], 2),
                      "read_delay_ms": round(max(delay for _, delay in measured), 2)})
    return found


def probe(python, window, env, path, question, count=KEYS_PER_QUESTION,
          settle=SETTLE_SECONDS):
    """Types `count` keys into `window` at the `question`, once its idle
    window has shown no new picture for `settle` seconds, and returns their
    figures; raises RuntimeError when more than a tenth drew nothing."""
    try:
        processes.run([python, os.path.abspath(__file__), "keys", window, str(count), path,
                       str(settle)], env, PROBE_TIMEOUT)
    except subprocess.CalledProcessError as error:
        said = error.stderr.decode("utf-8", "replace").strip().splitlines()
        who = f"the latency probe at the {question} question"
        if error.returncode == LOST_CONNECTION:
            raise RuntimeError(f"{who} {said[-1]}") from None
        raise RuntimeError(processes.ended_in_words(who, error.returncode)
                           + (f": {said[-1]}" if said else "")) from None
    with open(path) as f:
        found = figures(json.load(f))
    if found["undrawn"] > MOST_UNDRAWN * count:
        raise RuntimeError(f"{found['undrawn']} of {count} keys typed at the {question} "
                           "question drew nothing within a second")
    return found


def start_interrupter(python, window, env):
    """Starts the sender of Ctrl-C on `window`; returns it once it is ready."""
    sender = processes.start([python, os.path.abspath(__file__), "interrupt", window], env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    ready, _, _ = select.select([sender.stdout], [], [], READY_TIMEOUT)
    if not ready or sender.stdout.readline() != b"ready\n":
        processes.end(sender)
        raise RuntimeError("the Ctrl-C sender did not start: "
                           + sender.stderr.read().decode("utf-8", "replace").strip())
    return sender


def interrupt(sender):
    """Has `sender` type Ctrl-C now; returns the monotonic time in seconds
    at which it sent it, once the X server has taken the key."""
    sender.stdin.write(b"go\n")
    sender.stdin.flush()
    ready, _, _ = select.select([sender.stdout], [], [], SENT_TIMEOUT)
    line = sender.stdout.readline() if ready else b""
    processes.end(sender)
    if not line:
        raise RuntimeError("the Ctrl-C sender did not say when it sent the key")
    return float(line) / 1000


def main(argv):
    if len(argv) in (4, 5) and argv[0] == "keys":
        from Xlib.error import ConnectionClosedError
        try:
            keys = type_keys(open_window(argv[1]), int(argv[2]),
                             float(argv[4]) if len(argv) == 5 else SETTLE_SECONDS)
        except ConnectionClosedError as error:
            print(f"lost its X connection: {error}", file=sys.stderr)
            return LOST_CONNECTION
        with open(argv[3], "w") as f:
            json.dump(keys, f)
        return 0
    if len(argv) == 2 and argv[0] == "interrupt":
        window = open_window(argv[1])
        print("ready", flush=True)
        sys.stdin.readline()
        sent = window.press(window.control, window.c)
        # Until the server has taken the key it is only in this connection:
        # an X server drops what a client that has gone away still had to say.
        window.screen.sync()
        print(sent, flush=True)
        return 0
    print("usage: latency.py keys WINDOW COUNT FILE [SETTLE] | latency.py interrupt WINDOW\n"
          "  (on the X server of $DISPLAY)", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
