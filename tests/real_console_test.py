#!/usr/bin/env python3
"""Runs the program in real consoles, tmux and xterm under Xvfb, through the
console survey's own steps: start the console with the program, type y and
Return, wait for the report, type n and Return. Each run must print whole
screens, tmux's report line must give the rows that the program wrote, the
frame counter must keep up with xterm's drawing, and the latency probe must
find xterm's echo of every key at both questions. Then a run of the other
kind in each: Ctrl-C in the middle of the flood must end the program soon,
and xterm's drawing soon after.
Skips (77) where a console or Xvfb is missing, under an emulator, or for a
program built with AddressSanitizer."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import consoles  # noqa: E402
import frames  # noqa: E402
import processes  # noqa: E402
import program as program_counters  # noqa: E402
import run  # noqa: E402
import survey_skip  # noqa: E402

SKIP = 77
COUNTER_LAG_LIMIT_MS = 500
# xterm echoes a key within a few milliseconds when idle; a loaded machine
# holds it back, never this long.
ECHO_LIMIT_MS = 500
# From Ctrl-C to the program's end and to the terminal's last drawing: a few
# milliseconds here, far less than this on a loaded machine too.
CTRL_C_LIMIT_MS = 3000
# The console and the kind of each run: timed first, then ended by Ctrl-C.
RUNS = (("tmux", False), ("xterm", False), ("tmux", True), ("xterm", True))


def check_timed(name, figures):
    """The failures of a timed run."""
    failures = []
    if figures["rows"] <= 0 or figures["rows"] % 25 != 0:
        failures.append(f"{figures['rows']} rows is not a positive number of screens")
    if name == "tmux" and not figures["checked"]:
        failures.append("its report line was not checked against the count")
    # xterm draws as fast as it can while the rows come: the frame counter
    # has to keep up with its reports all the way.
    if "frames" in figures and (figures["frames"] <= 0
                                or figures["counter_lag_ms"] > COUNTER_LAG_LIMIT_MS):
        failures.append(f"{figures['frames']} frames counted, the last report read "
                        f"{figures['counter_lag_ms']} ms late")
    for question in ("start", "again") if name == "xterm" else ():
        echo = figures.get(f"latency_{question}")
        if not echo or echo["undrawn"] or not 0 < echo["highest_ms"] < ECHO_LIMIT_MS:
            failures.append(f"at the {question} question the probe found {echo}")
    return failures


def check_interrupted(name, figures, counted):
    """The failures of a run that Ctrl-C ended; `counted` where xterm's
    frames were counted."""
    failures = []
    if not figures["ended"] or not 0 < figures["to_end_ms"] < CTRL_C_LIMIT_MS:
        failures.append(f"the program ended {figures['to_end_ms']} ms after Ctrl-C")
    # The report's time stamp is a whole millisecond: drawing in the key's
    # own millisecond comes out as 0.
    last = figures.get("to_last_drawing_ms")
    if name == "xterm" and counted and (last is None or not 0 <= last < CTRL_C_LIMIT_MS):
        failures.append(f"xterm's last drawing came {last} ms after Ctrl-C")
    return failures


def begin(name, interrupted, program, frames_python, workdir, mark):
    """Begins a run of `name`, the Ctrl-C kind where `interrupted`: run.begin's
    answer, or the RunFailed that stopped it."""
    console = next(c for c in consoles.CONSOLES if c.name == name)
    os.mkdir(workdir)
    try:
        return run.begin(console, program, program_counters.PRINTABLE_ASCII, workdir, "C.UTF-8",
                         mark, frames_python, interrupted)
    except run.RunFailed as failure:
        return failure


def make(name, interrupted, begun, frames_python, counted):
    """Makes the run that `begun` began, prints its figures, and returns how
    many checks it failed."""
    try:
        if isinstance(begun, run.RunFailed):
            raise begun
        figures = run.finish(begun, frames_python, interrupted=interrupted)
    except run.RunFailed as failure:
        print(f"FAIL {name}: the run failed: {failure}")
        return 1
    print(f"{name}: {figures}")
    found = (check_interrupted(name, figures, counted) if interrupted
             else check_timed(name, figures))
    for failure in found:
        print(f"FAIL {name}: {failure}")
    return len(found)


def main():
    skip = survey_skip.reason_to_skip(sys.argv[1:])
    if skip:
        print(f"skipped: {skip}")
        return SKIP
    program = os.path.abspath(sys.argv[1])
    frames_python = frames.python_with_xlib()
    counted = bool(frames_python and frames.counter_for(program))
    if not counted:
        print(f"xterm's frames are not counted: no python3-xlib here or no {frames.COUNTER} "
              "beside the program (libxcb-damage0-dev)")
    failures = 0
    mark = f"real-console-test-{os.getpid()}"
    with tempfile.TemporaryDirectory() as workdir:
        try:
            # Every console is begun first, as the survey begins its next run,
            # so that the four runs wait for one start second, not for four.
            begun = [begin(name, interrupted, program, frames_python,
                           os.path.join(workdir, str(number)), f"{mark}/{number}")
                     for number, (name, interrupted) in enumerate(RUNS)]
            for (name, interrupted), one in zip(RUNS, begun):
                failures += make(name, interrupted, one, frames_python, counted)
        finally:
            processes.end_marked(mark)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
