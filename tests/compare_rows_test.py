#!/usr/bin/env python3
"""Checks a comparison on a throughput known in advance: the program runs in
a console of the tests' own (paced_console.py) that reads it at 1,000,000
bytes a second as A and at 500,000 as B, in eight paired rounds whose
order turns each round, through the survey's own steps as survey.py
--compare makes them. B's rows a second at half of A's must come out as a
ratio whose 95 % interval holds 0.5, or lies within what the terminal's
buffers allow: what they hold when the window ends counts as accepted, the
same bytes for both, which lifts the slower side's share by a little.

The program is the one built, given as the only argument. Skips (77) where
it runs under an emulator or with AddressSanitizer, or where no Python here
has python3-scipy."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                                "consoles"))
import compare  # noqa: E402
import consoles  # noqa: E402
import intervals_test  # noqa: E402
import processes  # noqa: E402
import program as program_counters  # noqa: E402
import run  # noqa: E402
import sitting  # noqa: E402
import survey_skip  # noqa: E402

SKIP = 77
PACED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "paced_console.py")
BYTES_PER_SECOND = {"A": 1_000_000, "B": 500_000}
SET_RATIO = 0.5
ROUNDS = 8
# The console throws its output away, so a run may start with any glyph.
EVERY_GLYPH = range(program_counters.GLYPH_BASE,
                    program_counters.GLYPH_BASE + program_counters.GLYPH_SPAN)
WINDOW_SECONDS = 5
# What a pseudo-terminal holds of its program's output unread: the master's
# buffer of 64 KiB and the line discipline's of 4 KiB, with room to spare.
BUFFERED_BYTES = 128 * 1024
# The program counts its rows in whole screens, and a window's edges fall
# between two reads: a share of the ratio either way.
EDGES = 0.002


class Paced(consoles.Script):
    """A bare pseudo-terminal read at a set rate."""

    def __init__(self, name, rate):
        super().__init__(name, None, "python3")
        self.rate = rate

    def start(self, argv, workdir, env, server=None, counted=True):
        process = self._start([sys.executable, PACED, str(self.rate)] + consoles.SIZED + argv,
                              workdir, env, stdin=subprocess.PIPE)
        return consoles.Session(self, process, workdir, env)


def allowed():
    """The lowest and highest rows ratio that the set rates allow."""
    def share(rate):
        return 1 + BUFFERED_BYTES / (rate * WINDOW_SECONDS)

    high = SET_RATIO * share(BYTES_PER_SECOND["B"]) / share(BYTES_PER_SECOND["A"])
    return SET_RATIO * (1 - EDGES), high * (1 + EDGES)


def paired_rounds(program):
    """The runs of ROUNDS paired rounds in the survey's order, A then B,
    then B then A; raises RunFailed where a run cannot be made."""
    runs = []
    for number, side, _ in sitting.plan(["A", "B"], ROUNDS, 0):
        mark = f"compare-rows-test-{os.getpid()}/{number}{side}"
        with tempfile.TemporaryDirectory() as workdir:
            figures = run.measure(Paced(side, BYTES_PER_SECOND[side]), program, EVERY_GLYPH,
                                  workdir, "C.UTF-8", mark, probe=False)
        left = processes.find_marked(mark)
        if left:
            raise run.RunFailed(f"left behind: {left}")
        print(f"round {number}, {side}: {figures['rows_per_second']:,} rows/s", flush=True)
        runs.append(figures | {"console": side, "round": number})
    return runs


def compared():
    skip = survey_skip.reason_to_skip(sys.argv[1:], tools=())
    if skip:
        print(f"skipped: {skip}")
        return SKIP
    try:
        runs = paired_rounds(os.path.abspath(sys.argv[1]))
    except run.RunFailed as failure:
        print(f"FAIL a run failed: {failure}")
        return 1
    rows = {axis: row for _, axis, *row in compare.summary(runs, ["A", "B"])}
    _, _, interval, said = rows["rows per second"]
    low, high = allowed()
    print(f"B against A, rows per second: {said}; the set rates allow {low:.4f} to "
          f"{high:.4f}")
    if interval is None or interval[2] < low or interval[0] > high:
        print(f"FAIL the interval {interval} does not meet {low:.4f} to {high:.4f}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(intervals_test.with_scipy(compared))
