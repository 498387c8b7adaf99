"""Types into a Wayland terminal as a person would, through the compositor's
virtual keyboard (Debian's wtype), and measures how soon the terminal echoes
a key.

wtype runs with WAYLAND_DEBUG=1 too, so that its log tells when it sent each
key, on the clock of the terminal's own log (wayland_frames.py). A key's
latency is the time from sending it to the terminal's first commit of a new
buffer to its window after it: on Wayland nothing else shows a drawing. So
that a cursor's blink is not taken for an echo, the probe first waits until
the terminal has committed nothing for SETTLE_SECONDS, and each run records
how many frames the idle terminal committed meanwhile.
"""

import random
import subprocess
import time

import latency
import processes
import wayland_frames

KEYS_PER_QUESTION = 10
TO_ERASE_MS = 300  # from the letter to its erasure: longer than any terminal's echo
PAUSE_MS = (100, 200)  # after the erasure: in no step with any terminal's timer
SETTLE_SECONDS = 0.7  # as on X: more than the longest half blink
SETTLE_LIMIT_SECONDS = 5.0
TYPE_TIMEOUT = 60
# Before the first key of each wtype: a key sent at once, before the
# compositor has switched the seat to wtype's new keyboard, reaches the
# terminal as held down when it enters the window, not as pressed, and is lost.
# A loaded compositor may take longer than any pause, so each wtype taps Shift
# first, a key that may be lost so, and that types nothing where it is not.
# Each wtype also sends its own keymap, its keys numbered in the order they
# first appear, and a loaded compositor may still apply the last one's when
# the first keys come: a Ctrl-C would then arrive as the Ctrl-Y of an answer.
# So every wtype names all the keys the survey types, in one order, by
# releasing each (a release of a key not held types nothing), and every key
# is typed by its name: the keymaps of all of them are then one.
KEYS = ["Shift_L", "y", "n", "Return", "c", "u", latency.LETTER]
LEAD = (["-k", KEYS[0]] + [part for key in KEYS[1:] for part in ("-p", key)]
        + ["-s", "150"])
LEAD_KEYS = 1
PRESSED = ", 1"  # the end of a key request's arguments: its state, 1 for pressed


def wtype(env, arguments, log_path, user_options):
    """Runs wtype with `arguments`, its requests logged to `log_path`, and
    returns the monotonic times in milliseconds at which it pressed a key."""
    with open(log_path, "wb") as log:
        typed = processes.start(["wtype"] + arguments, dict(env, WAYLAND_DEBUG="1"),
                                stdout=subprocess.DEVNULL, stderr=log, **user_options)
        try:
            status = typed.wait(TYPE_TIMEOUT)
        except subprocess.TimeoutExpired:
            processes.end(typed)
            raise RuntimeError(f"wtype did not end within {TYPE_TIMEOUT} s") from None
    if status != 0:
        raise RuntimeError(ended("wtype", status, log_path))
    return pressed(log_path)


def pressed(log_path):
    """The times at which wtype pressed the keys it was asked for, the lead's
    left out."""
    return pressed_in(wayland_frames.requests(log_path))[LEAD_KEYS:]


def pressed_in(sent):
    """The times at which the keys in wtype's requests `sent` were pressed."""
    return [at for at, interface, _, request, arguments in sent
            if interface == "zwp_virtual_keyboard_v1" and request == "key"
            and arguments.endswith(PRESSED)]


def ended(name, status, log_path):
    """How `name` ended, with the last line of its log `log_path` that is not
    one of libwayland's, where it has one."""
    said = not_a_request(log_path)
    return processes.ended_in_words(name, status) + (f": {said}" if said else "")


def not_a_request(log_path):
    """The last line of a log that is not one of libwayland's, or ""."""
    with open(log_path, "rb") as f:
        lines = [line for line in f.read().decode("utf-8", "replace").splitlines()
                 if line.strip() and not line.startswith("[")]
    return lines[-1] if lines else ""


def by_name(keys):
    """wtype's arguments that type `keys`, each by its name."""
    return [part for key in keys for part in ("-k", key)]


def line_arguments(text):
    return LEAD + by_name(list(text) + ["Return"])


def interrupt_arguments():
    return LEAD + ["-M", "ctrl"] + by_name(["c"]) + ["-m", "ctrl"]


def probe_arguments(count):
    """Each of `count` letters after a pause, erased by Ctrl-U TO_ERASE_MS
    after it."""
    arguments = list(LEAD)
    for _ in range(count):
        arguments += (["-s", str(random.randint(*PAUSE_MS))] + by_name([latency.LETTER])
                      + ["-s", str(TO_ERASE_MS), "-M", "ctrl"] + by_name(["u"]) + ["-m", "ctrl"])
    return arguments


def type_line(env, text, log_path, user_options):
    wtype(env, line_arguments(text), log_path, user_options)


def start_interrupt(env, log_path, user_options):
    """Starts typing Ctrl-C; interrupt_sent tells when the key went."""
    log = open(log_path, "wb")
    try:
        return processes.start(["wtype"] + interrupt_arguments(),
                               dict(env, WAYLAND_DEBUG="1"), stdout=subprocess.DEVNULL,
                               stderr=log, **user_options)
    finally:
        log.close()


def interrupt_sent(typed, log_path):
    """The monotonic time in seconds at which the Ctrl-C started by
    start_interrupt was sent."""
    try:
        status = typed.wait(TYPE_TIMEOUT)
    except subprocess.TimeoutExpired:
        processes.end(typed)
        raise RuntimeError(f"wtype did not end within {TYPE_TIMEOUT} s") from None
    keys = pressed(log_path)
    if status != 0 or not keys:
        raise RuntimeError(ended("wtype", status, log_path))
    return keys[0] / 1000


def settle(terminal_log):
    """Waits until the terminal has committed no frame for SETTLE_SECONDS;
    returns how many it committed while the probe watched."""
    started = time.monotonic() * 1000
    deadline = time.monotonic() + SETTLE_LIMIT_SECONDS
    while True:
        times = wayland_frames.frame_times(wayland_frames.requests(terminal_log))
        now = time.monotonic() * 1000
        last = max(times, default=0.0)
        if now - max(last, started) >= SETTLE_SECONDS * 1000 or time.monotonic() > deadline:
            return sum(1 for t in times if t >= started)
        time.sleep(0.05)


def keys_typed(presses, frame_times):
    """Each letter's key as latency.figures takes it, from the presses of
    letter and erasure in turn and the terminal's frame times: its echo is
    the first frame after the letter and before its erasure."""
    keys = []
    for letter, erasure in zip(presses[0::2], presses[1::2]):
        echo = next((t for t in frame_times if letter < t < erasure), None)
        keys.append({"sent": letter, "read": echo, "stamp": echo, "pictured": echo,
                     "erased": erasure})
    return keys


def undrawn(key, frame_times):
    """For a key that drew nothing before its erasure, when the erasure and
    the terminal's next frame came after the letter (None where none came),
    in milliseconds: what a failing run needs to tell a late echo from a
    lost key."""
    later = [t for t in frame_times if t > key["sent"]]
    return {"erased_ms": round(key["erased"] - key["sent"], 1),
            "next_frame_ms": round(later[0] - key["sent"], 1) if later else None}


def probe(env, terminal_log, path, question, user_options, count=KEYS_PER_QUESTION):
    """Types `count` letters, each erased again, at the `question` the
    program waits at, and returns their figures as latency.figures gives
    them; raises RuntimeError when more than a tenth drew nothing."""
    idle = settle(terminal_log)
    presses = wtype(env, probe_arguments(count), path, user_options)
    time.sleep(TO_ERASE_MS / 1000)
    frame_times = wayland_frames.frame_times(wayland_frames.requests(terminal_log))
    keys = keys_typed(presses, frame_times)
    found = latency.figures({"idle_pictures": idle, "keys": keys})
    found["idle_frames"] = found.pop("idle_pictures")
    found["undrawn_keys"] = [undrawn(key, frame_times) for key in keys if key["read"] is None]
    if found["undrawn"] > latency.MOST_UNDRAWN * count:
        raise RuntimeError(f"{found['undrawn']} of {count} keys typed at the {question} "
                           f"question drew nothing within {TO_ERASE_MS} ms")
    return found
