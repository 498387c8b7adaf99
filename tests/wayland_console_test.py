#!/usr/bin/env python3
"""Runs the program in foot on a headless sway, through the console survey's
own steps: start foot with the program, type y and Return through the
compositor's virtual keyboard, wait for the report, type n and Return. The
run must print whole screens, the frames foot committed must be counted and
paced by the output's refresh, and the latency probe must find foot's echo of
every key at both questions. Then a run of the other kind: Ctrl-C in the
middle of the flood must end the program soon, and foot's frames soon after.
Nothing of the run may be left, the compositor included.
Skips (77) where sway, swaymsg, wtype or foot is missing, where the tests run
as root with no user for sway (TOLVANE_WAYLAND_USER), under an emulator, or
for a program built with AddressSanitizer."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import consoles  # noqa: E402
import processes  # noqa: E402
import program as program_counters  # noqa: E402
import run  # noqa: E402
import survey_skip  # noqa: E402
import wayland  # noqa: E402

SKIP = 77
ECHO_LIMIT_MS = 500  # foot echoes within a few milliseconds, far less than this when loaded
CTRL_C_LIMIT_MS = 3000
# A frame a refresh at most: 60 Hz, and a frame more for where the window
# begins and ends between two refreshes.
MOST_FRAMES_PER_SECOND = 61


def check_timed(figures):
    failures = []
    if figures["rows"] <= 0 or figures["rows"] % 25 != 0:
        failures.append(f"{figures['rows']} rows is not a positive number of screens")
    if not 0 < figures.get("frames", 0) <= MOST_FRAMES_PER_SECOND * figures["seconds"]:
        failures.append(f"{figures.get('frames')} frames counted in {figures['seconds']} s "
                        f"at {figures['refresh_hz']} Hz")
    if figures.get("commits", {}).get("window_with_buffer", 0) < figures.get("frames", 0):
        failures.append(f"fewer commits with a buffer than frames: {figures.get('commits')}")
    for question in ("start", "again"):
        echo = figures.get(f"latency_{question}")
        if not echo or echo["undrawn"] or not 0 < echo["highest_ms"] < ECHO_LIMIT_MS:
            failures.append(f"at the {question} question the probe found {echo}")
    return failures


def check_interrupted(figures):
    failures = []
    if not figures["ended"] or not 0 < figures["to_end_ms"] < CTRL_C_LIMIT_MS:
        failures.append(f"the program ended {figures['to_end_ms']} ms after Ctrl-C")
    last = figures.get("to_last_drawing_ms")
    if last is None or not 0 <= last < CTRL_C_LIMIT_MS:
        failures.append(f"foot's last frame came {last} ms after Ctrl-C")
    return failures


def main():
    skip = (survey_skip.reason_to_skip(sys.argv[1:], tools=())
            or survey_skip.wayland_reason_to_skip(["sway", "swaymsg", "wtype", "foot"]))
    if skip:
        print(f"skipped: {skip}")
        return SKIP
    program = os.path.abspath(sys.argv[1])
    foot = next(c for c in consoles.CONSOLES if c.name == "foot (Wayland)")
    failures = 0
    for interrupted in (False, True):
        mark = f"wayland-console-test-{os.getpid()}/{interrupted}"
        try:
            with tempfile.TemporaryDirectory() as workdir:
                figures = run.measure(foot, program, program_counters.PRINTABLE_ASCII, workdir,
                                      "C.UTF-8", mark, interrupted=interrupted,
                                      server=wayland.HeadlessSway(survey_skip.wayland_account()))
        except run.RunFailed as failure:
            print(f"FAIL foot: the run failed: {failure}")
            failures += 1
            continue
        print(f"foot: {figures}")
        found = (check_interrupted if interrupted else check_timed)(figures)
        if (not figures.get("display_server", "").startswith("sway")
                or figures.get("refresh_hz") != wayland.REFRESH_HZ):
            found.append(f"the run records {figures.get('display_server')} at "
                         f"{figures.get('refresh_hz')} Hz")
        left = processes.find_marked(mark)
        if left:
            found.append(f"left behind: {left}")
        for failure in found:
            print(f"FAIL foot: {failure}")
        failures += len(found)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
