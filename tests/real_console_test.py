#!/usr/bin/env python3
"""Runs the program in real consoles, tmux and xterm under Xvfb, through the
console survey's own steps: start the console with the program, type y and
Return, wait for the report, type n and Return. Each run must print whole
screens, tmux's report line must give the rows that the program wrote, and
the frame counter must keep up with xterm's drawing.
Skips (77) where a console or Xvfb is missing, under an emulator, or for a
program built with AddressSanitizer."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import consoles  # noqa: E402
import frames  # noqa: E402
import program as program_counters  # noqa: E402
import run  # noqa: E402
import survey_skip  # noqa: E402

SKIP = 77
COUNTER_LAG_LIMIT_MS = 500


def main():
    skip = survey_skip.reason_to_skip(sys.argv[1:])
    if skip:
        print(f"skipped: {skip}")
        return SKIP
    program = os.path.abspath(sys.argv[1])
    frames_python = frames.python_with_xlib()
    if not frames_python:
        print("xterm's frames are not counted: no Python here has python3-xlib")
    failures = 0
    for name in ("tmux", "xterm"):
        console = next(c for c in consoles.CONSOLES if c.name == name)
        try:
            with tempfile.TemporaryDirectory() as workdir:
                figures = run.measure(console, program, program_counters.PRINTABLE_ASCII,
                                      workdir, "C.UTF-8", f"real-console-test-{os.getpid()}/{name}",
                                      frames_python)
        except run.RunFailed as failure:
            print(f"FAIL {name}: the run failed: {failure}")
            failures += 1
            continue
        print(f"{name}: {figures}")
        if figures["rows"] <= 0 or figures["rows"] % 25 != 0:
            print(f"FAIL {name}: {figures['rows']} rows is not a positive number of screens")
            failures += 1
        if name == "tmux" and not figures["checked"]:
            print("FAIL tmux: its report line was not checked against the count")
            failures += 1
        # xterm draws as fast as it can while the rows come: the frame
        # counter has to keep up with its reports all the way.
        if "frames" in figures and (figures["frames"] <= 0
                                    or figures["counter_lag_ms"] > COUNTER_LAG_LIMIT_MS):
            print(f"FAIL xterm: {figures['frames']} frames counted, the last report read "
                  f"{figures['counter_lag_ms']} ms late")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
